// Tests of the current-ABI demangler (support/cp-demangle.*): a table of
// mangled names with the text each must print under given options (null
// where the name must not demangle), then the parts a table cannot show:
// which results are recorded as substitutions, the callback's pieces, the
// constructor and destructor queries, full tables, and the limits that keep
// hostile names from exhausting the stack or running away.
#include "support/cp-demangle-impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Under these flags the whole name must be used up and the parameter list is printed. With options
// 0 only the name is printed and trailing text is let through: "_Z1fvX" fails here but gives "f"
// there.
constexpr int P =
    DEMANGLE_PARAMS | DEMANGLE_QUALIFIERS;  // what the linker passes
// Java spelling joins names with dots, and the return type follows the parameter list, as in
// "java.lang.Object.toString()java.lang.String".
constexpr int JAVA = DEMANGLE_PARAMS | DEMANGLE_JAVA | DEMANGLE_RETURN_AFTER;

struct demangle_case {
  const char *mangled;
  int options;
  const char *expected;  // null: does not demangle
};

// Makes null results comparable and printable: building a std::string from a null pointer is
// undefined, and a mismatch between null and text should show up as an ordinary failure message.
std::string show(const char *s) {
  return s ? std::string(s) : std::string("(null)");
}

// To read a row, note that back-references count from "S_" for the first recorded part, then
// "S0_", "S1_" and so on. In "_ZN1A1BC1ERKS0_" the parts are A and A::B, so "S0_" is A::B and the
// parameter prints as "A::B const&", while "S_" in the row before it gives "A const&". Template
// parameters count the same way: in "_Z1fIicEvT0_" the arguments are int and char, "v" is the
// return type and "T0_" picks char.
const demangle_case cases[] = {
    // Plain functions, parameters and the lone void.
    {"_Z1fv", P, "f()"},
    {"_Z1fi", P, "f(int)"},
    {"_Z3fooi", P, "foo(int)"},
    {"_ZN3foo3barEi", P, "foo::bar(int)"},
    {"_Z1fv", 0, "f"},
    {"_Z1fvX", P, nullptr},
    {"_Z1fvX", 0, "f"},
    {"_Z1fcsilxjmy", P,
     "f(char, short, int, long, long long, unsigned int, unsigned long, "
     "unsigned long long)"},
    {"_Z1fahtbdefgnowz", P,
     "f(signed char, unsigned char, unsigned short, bool, double, long double, "
     "float, __float128, __int128, unsigned __int128, wchar_t, ...)"},
    {"_Z1fDfDdDeDhDsDiDnDa", P,
     "f(decimal32, decimal64, decimal128, half, char16_t, char32_t, "
     "decltype(nullptr), auto)"},
    {"main", P, nullptr},
    {"i", P | DEMANGLE_TYPES, "int"},
    {"PKc", P | DEMANGLE_TYPES, "char const*"},
    {"_Z", P, nullptr},
    {"_Z3fo", P, nullptr},  // source name longer than the rest
    // Numbers that do not fit an int fail instead of wrapping around.
    {"_Z99999999999999999999a", P, nullptr},
    {"_Z1fIiEvT2147483647_", P, nullptr},
    {"_ZN1aUt2147483647_E", P, nullptr},
    {"_ZGR1x99999999999", P, nullptr},
    {"_Z1fIiEvS999999999999999_", P, nullptr},

    // Member functions, qualifiers, constructors and destructors.
    {"_ZNK1A1fEv", P, "A::f() const"},
    {"_ZNK1A1fEv", 0, "A::f"},
    {"_ZNVK1A1fEv", P, "A::f() const volatile"},
    {"_ZNR1A1fEv", P, "A::f() &"},
    {"_ZNKO1A1fEv", P, "A::f() const &&"},
    {"_ZN1AC1Ev", P, "A::A()"},
    {"_ZN1AC2Ei", P, "A::A(int)"},
    {"_ZN1AD0Ev", P, "A::~A()"},
    {"_ZN1AD2Ev", P, "A::~A()"},
    {"_ZN1AC4Ev", P, nullptr},
    {"_ZN1AD3Ev", P, nullptr},
    {"_ZN1AIiEC1Ev", P, "A<int>::A()"},
    {"_ZN1A1BC1ERKS_", P, "A::B::B(A const&)"},
    {"_ZN1A1BC1ERKS0_", P, "A::B::B(A::B const&)"},

    // Pointers, references, arrays, function and member pointers.
    {"_Z1fPFviE", P, "f(void (*)(int))"},
    {"_Z1fPA3_i", P, "f(int (*) [3])"},
    {"_Z1fA3_i", P, "f(int [3])"},
    {"_Z1fA_i", P, "f(int [])"},
    {"_Z1fA2_A3_i", P, "f(int [2][3])"},
    {"_Z1fKA3_i", P, "f(int const [3])"},
    {"_Z1fRA3_Ki", P, "f(int const (&) [3])"},
    {"_Z1fPKc", P, "f(char const*)"},
    {"_Z1fKPc", P, "f(char* const)"},
    {"_Z1fRKi", P, "f(int const&)"},
    {"_Z1fOi", P, "f(int&&)"},
    {"_Z1fPPi", P, "f(int**)"},
    {"_Z1fRFviE", P, "f(void (&)(int))"},
    {"_Z1fPFPFivEiE", P, "f(int (*(*)(int))())"},
    {"_Z1fA3_PFvvE", P, "f(void (* [3])())"},
    {"_Z1fPVFvvE", P, "f(void (*)() volatile)"},
    {"_Z1fRA_i", P, "f(int (&) [])"},
    {"_Z1fPA3_KPi", P, "f(int* const (*) [3])"},
    {"_Z1fM1AKPi", P, "f(int* const A::*)"},
    {"_Z1fM1Ai", P, "f(int A::*)"},
    {"_Z1fM1AFvvE", P, "f(void (A::*)())"},
    {"_Z1fM1AKFvvE", P, "f(void (A::*)() const)"},
    {"_Z1fKFvvRE", P, "f(void () const &)"},
    {"_Z1fCf", P, "f(floatcomplex )"},
    {"_Z1fGd", P, "f(doubleimaginary )"},
    {"_Z1fU3fooi", P, "f(int foo)"},
    {"_Z1fu3foo", P, "f(foo)"},
    {"_Z1fDv4_i", P, "f(int __vector(4))"},
    {"_Z1fDFi1s", P, "f(_Sat _Fract)"},
    {"_Z1fDF1ii", P, "f(_Accum)"},
    {"_Z1fDFs1_", P, "f(short _Fract)"},

    // Templates: return types, nested arguments, literals, packs.
    {"_Z1fIiEvT_", P, "void f<int>(int)"},
    {"_Z1fIiEvT_", P | DEMANGLE_RETURN_AFTER, "f<int>(int)void"},
    {"_Z1fIiEvT_", P | DEMANGLE_RETURN_DROP, "f<int>(int)"},
    {"_Z1fIicEvT0_", P, "void f<int, char>(char)"},
    {"_Z1fIiEvTn_", P, nullptr},
    {"_Z1fT_", P, nullptr},  // no template in scope
    {"_Z1fI1AI1BIiEEEvv", P, "void f<A<B<int> > >()"},
    {"_ZN1AIiE1fEv", P, "A<int>::f()"},
    {"_ZN1A1fIiEEvT_", P, "void A::f<int>(int)"},
    {"_ZN1AltIiEEvT_", P, "void A::operator< <int>(int)"},
    {"_Z1fILi5EEvv", P, "void f<5>()"},
    {"_Z1fILj5EEvv", P, "void f<5u>()"},
    {"_Z1fILl5EEvv", P, "void f<5l>()"},
    {"_Z1fILm5EEvv", P, "void f<5ul>()"},
    {"_Z1fILx5EEvv", P, "void f<5ll>()"},
    {"_Z1fILy5EEvv", P, "void f<5ull>()"},
    {"_Z1fILin5EEvv", P, "void f<-5>()"},
    {"_Z1fILb1EEvv", P, "void f<true>()"},
    {"_Z1fILb0EEvv", P, "void f<false>()"},
    {"_Z1fILb2EEvv", P, "void f<(bool)2>()"},
    {"_Z1fILf5EEvv", P, "void f<(float)[5]>()"},
    {"_Z1fILs5EEvv", P, "void f<(short)5>()"},
    {"_Z1fILi1ELi2EEvv", P, "void f<1, 2>()"},
    {"_Z1fIL_Z1gvEEvv", P, "void f<g()>()"},
    {"_Z1fILZ1gvEEvv", P, "void f<g()>()"},
    {"_Z1fILiEEvv", P, nullptr},  // empty literal text
    {"_Z1fIEvv", P, "void f<>()"},
    {"_Z1fIJiciEEvDpT_", P, "void f<int, char, int>(int, char, int)"},
    {"_Z1fIJEEvDpT_", P, "void f<>()"},
    {"_Z1fIJicEEvDpPT_", P, "void f<int, char>(int*, char*)"},
    {"_Z1fIJEiEvDpT_T0_", P, "void f<, int>(, int)"},
    {"_Z1fIiJEEvT_DpT0_", P, "void f<int>(int)"},
    {"_Z1fIiEvDpT_", P, "void f<int>((int)...)"},
    {"_Z1fIiEvRT_", P, "void f<int>(int&)"},
    {"_Z1fIRiEvRT_", P, "void f<int&>(int&)"},
    {"_Z1fIRiEvOT_", P, "void f<int&>(int&)"},
    {"_Z1fIOiEvRT_", P, "void f<int&&>(int&)"},
    {"_Z1fIOiEvOT_", P, "void f<int&&>(int&&)"},

    // Substitutions and standard abbreviations.
    {"_Z1f1AS_", P, "f(A, A)"},
    {"_Z1f1A1BS0_", P, "f(A, B, B)"},
    {"_Z1f1a1b1c1d1e1g1h1k1l1m1n1oSA_", P,
     "f(a, b, c, d, e, g, h, k, l, m, n, o, o)"},
    {"_Z1f1a1b1c1d1e1g1h1k1l1mS9_", P, nullptr},
    {"_Z1fPiS_", P, "f(int*, int*)"},
    {"_Z1fSs", P, "f(std::string)"},
    {"_Z1fSs", P | DEMANGLE_VERBOSE,
     "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> "
     ">)"},
    {"_Z1fSiSoSd", P, "f(std::istream, std::ostream, std::iostream)"},
    {"_ZNSsC1Ev", P,
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >"
     "::basic_string()"},
    {"_ZNSoD0Ev", P,
     "std::basic_ostream<char, std::char_traits<char> >::~basic_ostream()"},
    {"_ZNKSt6vectorIiSaIiEE4sizeEv", P,
     "std::vector<int, std::allocator<int> >::size() const"},
    {"_ZSt4cout", P, "std::cout"},
    {"_ZNSt3mapIiiE4findERKi", P, "std::map<int, int>::find(int const&)"},
    {"_Z1fSx", P, nullptr},  // no such abbreviation
    {"_ZN12_GLOBAL__N_11fEv", P, "(anonymous namespace)::f()"},
    {"_Z1f8_GLOBAL_", P, "f(_GLOBAL_)"},
    {"_Z1f10_GLOBAL_XN", P, "f(_GLOBAL_XN)"},

    // Local names, lambdas, unnamed types, ABI tags, operators.
    {"_ZZ1fvE1x", P, "f()::x"},
    {"_ZZ1fvEs", P, "f()::string literal"},
    {"_ZZ1fvEd_1x", P, "f()::{default arg#1}::x"},
    {"_ZZ1fvEd0_1x", P, "f()::{default arg#2}::x"},
    {"_ZZ1fvE1x_0", P, "f()::x"},
    {"_ZZ1fvEN1A1gEv", P, "f()::A::g()"},
    {"_ZZ1fvENK1A1gEv", P, "f()::A::g() const"},
    {"_ZZ1fvENK1A1gEv", 0, "f()::A::g"},
    {"_ZZ1fvENKUlvE_clEv", P, "f()::{lambda()#1}::operator()() const"},
    {"_ZZ1fvENUliE0_clEi", P, "f()::{lambda(int)#2}::operator()(int)"},
    {"_ZN1AUt_E", P, "A::{unnamed type#1}"},
    {"_ZN1AUt0_E", P, "A::{unnamed type#2}"},
    {"_ZN1A1fB3abcEv", P, "A::f[abi:abc]()"},
    {"_Z1fB2v1B2v2v", P, "f[abi:v1][abi:v2]()"},
    {"_ZN1AplERKS_", P, "A::operator+(A const&)"},
    {"_ZN1AnwEj", P, "A::operator new(unsigned int)"},
    {"_ZN1AdaEPv", P, "A::operator delete[](void*)"},
    {"_ZN1AcviEv", P, "A::operator int()"},
    {"_ZN1AclEv", P, "A::operator()()"},
    {"_ZN1AixEi", P, "A::operator[](int)"},
    {"_ZN1Av23fooEv", P, "A::operator foo()"},
    {"_Zli2_xPKc", P, "operator\"\" _x(char const*)"},
    {"_ZN1AqqEv", P, nullptr},

    // Special names and keys.
    {"_ZTV1A", P, "vtable for A"},
    {"_ZTT1A", P, "VTT for A"},
    {"_ZTI1A", P, "typeinfo for A"},
    {"_ZTS1A", P, "typeinfo name for A"},
    {"_ZTF1A", P, "typeinfo fn for A"},
    {"_ZTJ1A", P, "java Class for A"},
    {"_ZTH1x", P, "TLS init function for x"},
    {"_ZTW1x", P, "TLS wrapper function for x"},
    {"_ZTC1D0_1B", P, "construction vtable for B-in-D"},
    {"_ZTC1Dn1_1B", P, nullptr},
    {"_ZThn8_N1A1fEv", P, "non-virtual thunk to A::f()"},
    {"_ZTv0_n12_N1A1fEv", P, "virtual thunk to A::f()"},
    {"_ZTch0_h4_N1A1fEv", P, "covariant return thunk to A::f()"},
    {"_ZTcv0_n4_h8_N1A1fEv", P, "covariant return thunk to A::f()"},
    {"_ZThn8_", P, nullptr},
    {"_ZTX1A", P, nullptr},
    {"_ZGVZ1fvE1x", P, "guard variable for f()::x"},
    {"_ZGR1x", P, "reference temporary #0 for x"},
    {"_ZGR1x3", P, "reference temporary #3 for x"},
    {"_ZGAN1A1fEv", P, "hidden alias for A::f()"},
    {"_ZGTt1fv", P, "transaction clone for f()"},
    {"_ZGTn1fv", P, "non-transaction clone for f()"},
    {"_ZGr5_a$Sb", P, "java resource a/b"},
    {"_ZGr10_ab$_cd$$e", P, "java resource ab.cd$e"},
    {"_ZGr9_ab$_cd$$e", P, nullptr},  // count ends before the "e"
    {"_ZGr5_a$Xb", P, nullptr},
    {"_ZGr1_", P, nullptr},
    {"_ZGX1x", P, nullptr},
    {"_GLOBAL__I_main", P, "global constructors keyed to main"},
    {"_GLOBAL__D__Z1fv", P, "global destructors keyed to f()"},
    {"_GLOBAL_.I__Z1fv", P, "global constructors keyed to f()"},
    {"_GLOBAL_$D_foo", P, "global destructors keyed to foo"},
    {"_GLOBAL__I_", P, nullptr},
    {"_GLOBAL__X_main", P, nullptr},

    // Clone suffixes.
    {"_Z1fv.constprop.0", P, "f() [clone .constprop.0]"},
    {"_Z1fv.isra.0.part.1", P, "f() [clone .isra.0] [clone .part.1]"},
    {"_Z1fv.123", P, "f() [clone .123]"},
    {"_Z1fv.cold", P, "f() [clone .cold]"},
    {"_Z1fv.Cold", P, nullptr},
    {"_Z1fv.constprop.0", 0, "f"},

    // Expressions (in decltype return types and template arguments).
    {"_Z1fIiEDTppfp_ET_", P, "decltype ({parm#1}++) f<int>(int)"},
    {"_Z1fIiEDTpp_fp_ET_", P, "decltype (++{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTsrN1A1BE1xET_", P, "decltype (A::B::x) f<int>(int)"},
    {"_Z1fIiEDTsr1A1xIiEET_", P, "decltype (A::x<int>) f<int>(int)"},
    {"_Z1fIiEDTtl1AEET_", P, "decltype (A{}) f<int>(int)"},
    {"_Z1fIiEDTtl1Afp_EET_", P, "decltype (A{{parm#1}}) f<int>(int)"},
    {"_Z1fIiEDTilfp_fp_EET_", P, "decltype ({{parm#1}, {parm#1}}) f<int>(int)"},
    {"_Z1fIiEDTplfp_fp0_ET_", P, "decltype ({parm#1}+{parm#2}) f<int>(int)"},
    {"_Z1fIiEDTgtfp_fp_ET_", P, "decltype (({parm#1}>{parm#1})) f<int>(int)"},
    {"_Z1fIiEDTngfp_ET_", P, "decltype (-{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTdefpTET_", P, "decltype (*this) f<int>(int)"},
    {"_Z1fIiEDTcvifp_ET_", P, "decltype ((int){parm#1}) f<int>(int)"},
    {"_Z1fIiEDTcvi_fp_fp_EET_", P,
     "decltype ((int)({parm#1}, {parm#1})) f<int>(int)"},
    {"_Z1fIiEDTclL_Z1gvEEET_", P, "decltype (g()) f<int>(int)"},
    {"_Z1fIiEDTcl1gfp_EET_", P, "decltype (g({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTquL_Z1gvEfp_fp_ET_", P,
     "decltype ((g())?{parm#1} : {parm#1}) f<int>(int)"},
    {"_Z1fIiEDTnw_iEET_", P, "decltype (new int) f<int>(int)"},
    {"_Z1fIiEDTnw_ipiLi1EEET_", P, "decltype (new int(1)) f<int>(int)"},
    {"_Z1fIiEDTnwfp__iilEET_", P,
     "decltype (new ({parm#1}) int{}) f<int>(int)"},
    {"_Z1fIiEDTnw_iXET_", P, nullptr},
    {"_Z1fIiEDTscifp_ET_", P,
     "decltype (static_cast<int>({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTstiET_", P, "decltype (sizeof (int)) f<int>(int)"},
    {"_Z1fIiEDTszfp_ET_", P, "decltype (sizeof {parm#1}) f<int>(int)"},
    {"_Z1fIiEDTixfp_Li1EET_", P, "decltype ({parm#1}[1]) f<int>(int)"},
    {"_Z1fIiEDTdtfp_1xET_", P, "decltype ({parm#1}.x) f<int>(int)"},
    {"_Z1fIiEDTptfp_1xET_", P, "decltype ({parm#1}->x) f<int>(int)"},
    {"_Z1fIiEDTadsr1A1fET_", P, "decltype (&A::f) f<int>(int)"},
    {"_Z1fIiEDTgssr1A1fET_", P, "decltype (::A::f) f<int>(int)"},
    {"_Z1fIiEDTtrET_", P, "decltype (throw) f<int>(int)"},
    {"_Z1fIiEDTtwfp_ET_", P, "decltype (throw {parm#1}) f<int>(int)"},
    {"_Z1fIiEDTon1xET_", P, "decltype (x) f<int>(int)"},
    {"_Z1fIiEDTspfp_ET_", P, "decltype ({parm#1}...) f<int>(int)"},
    {"_Z1fIiEDTv21xfp_fp_ET_", P,
     "decltype ({parm#1}operator x{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTv31xfp_fp_fp_ET_", P, nullptr},
    {"_Z1fIiEDTfpn1_ET_", P, nullptr},
    {"_Z1fIiEvAstT__T_", P, "void f<int>(int [sizeof (int)])"},
    {"_Z1fILi1EEvAplT_Li1E_i", P, "void f<1>(int [(1)+(1)])"},
    {"_Z1fIXadL_Z1gvEEEvv", P, "void f<&(g())>()"},
    {"_Z1fIXadL_ZN1A1gEvEEEvv", P, "void f<&A::g>()"},

    // Names as compilers emit them for ordinary library code.
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", P,
     "std::vector<int, std::allocator<int> >::push_back(int const&)"},
    {"_ZNSt6vectorIiSaIiEEixEm", P,
     "std::vector<int, std::allocator<int> >::operator[](unsigned long)"},
    {"_ZNSt8ios_base4InitC1Ev", P, "std::ios_base::Init::Init()"},
    {"_ZStlsISt11char_traitsIcEERSt13basic_ostreamIcT_ES5_PKc", P,
     "std::basic_ostream<char, std::char_traits<char> >& std::operator<< "
     "<std::char_traits<char> >(std::basic_ostream<char, "
     "std::char_traits<char> >&, char const*)"},
    {"_ZNKSt3__112basic_stringIcNS_11char_traitsIcEENS_9allocatorIcEEE4sizeEv",
     P,
     "std::__1::basic_string<char, std::__1::char_traits<char>, "
     "std::__1::allocator<char> >::size() const"},
    {"_ZSt4moveIRiEONSt16remove_referenceIT_E4typeEOS2_", P,
     "std::remove_reference<int&>::type&& std::move<int&>(int&)"},
    {"_ZTVN10__cxxabiv117__class_type_infoE", P,
     "vtable for __cxxabiv1::__class_type_info"},
    {"_ZZN1A1fEvE1x", P, "A::f()::x"},
    {"_ZN9__gnu_cxx13new_allocatorIcE8allocateEjPKv", P,
     "__gnu_cxx::new_allocator<char>::allocate(unsigned int, void const*)"},
    {"_ZThn4_N1D1fEv", P, "non-virtual thunk to D::f()"},
    {"_ZN1AD1Ev.cold", P, "A::~A() [clone .cold]"},

    // Java conventions.
    {"_ZN4java4lang6Object8toStringEJPNS0_6StringEv", JAVA,
     "java.lang.Object.toString()java.lang.String"},
    {"_ZN4java4lang6Object4waitExi", JAVA, "java.lang.Object.wait(long, int)"},
    {"_ZN1A7__U41_fEv", JAVA, "A.Af()"},
    {"_ZN1A8__U4142_Ev", JAVA, "A.__U4142_()"},
    {"_ZN1A5__U41Ev", JAVA, "A.__U41()"},
    {"_Z1f6JArrayIiE", JAVA, "f(int[])"},
    {"_Z1fbwx", JAVA, "f(boolean, char, long)"},
    {"_ZN1A1fEv", P | DEMANGLE_JAVA, "A.f()"},
    {"_ZN1A1f$Ev", JAVA, "A.f()"},
};

TEST(CpDemangle, Table) {
  for (const demangle_case &c : cases) {
    char *got = demangle_new_abi(c.mangled, c.options);
    EXPECT_EQ(show(got), show(c.expected))
        << c.mangled << " with options 0x" << std::hex << c.options;
    // The text is allocated with malloc and belongs to the caller. In the rows that expect null,
    // free does nothing.
    std::free(got);
  }
}

// This entry point takes no options and applies the Java conventions by itself. The "J" after the
// closing "E" announces a return type, so "i" is the result and "v" the empty parameter list, and
// "int" lands after the parentheses.
TEST(CpDemangle, JavaFront) {
  char *got = demangle_java_symbol("_ZN4java4lang6Object8hashCodeEJiv");
  EXPECT_EQ(show(got), "java.lang.Object.hashCode()int");
  std::free(got);
}

// Parses a name with tables the test can inspect afterwards.
struct parsed {
  demangle_parse_state st{};
  // Holds the node and substitution tables that st works on. The tree and the entries in st.subs
  // are nodes in those tables, so they are good only as long as this object lives.
  dmg_tables tables;
  // Remains null if the tables cannot be attached or the name does not parse, so a test has to
  // assert it before following any child.
  demangle_node *tree = nullptr;
  // The state is initialised first and given its tables afterwards; FullTablesFailCleanly keeps
  // the same order when it sets nodes and subs by hand.
  parsed(const char *name, int options) {
    size_t len = std::strlen(name);
    demangle_init_state(name, options, len, &st);
    if (tables.attach(&st, len)) tree = dmg_parse_mangled_name(&st, true);
  }
};

// Prints any subtree, which lets a test identify a node by its text. The printer is handed only
// the tree, not the mangled name, so the allowance that grows with the length of the name does not
// apply here; PrintingCostScalesWithTheName depends on that.
std::string print(const demangle_node *n, int options = P) {
  size_t size = 0;
  char *text = demangle_print_tree_to_string(options, n, 0, &size);
  std::string s = show(text);
  std::free(text);
  return s;
}

TEST(CpDemangle, SubstitutionsAreRecordedInOrder) {
  parsed p("_ZNKSt6vectorIiSaIiEE4sizeEv", P);
  ASSERT_NE(p.tree, nullptr);
  // The three entries are the template name std::vector, the argument std::allocator<int> and the
  // complete std::vector<int, std::allocator<int> >. The abbreviations "St" and "Sa" and the
  // builtin int take no entry of their own, and neither does the full name ending in "size". An
  // extra or missing entry would shift the meaning of every later back-reference.
  ASSERT_EQ(p.st.subs_used, 3);
  EXPECT_EQ(print(p.st.subs[0]), "std::vector");
  EXPECT_EQ(print(p.st.subs[1]), "std::allocator<int>");
  EXPECT_EQ(print(p.st.subs[2]), "std::vector<int, std::allocator<int> >");
}

// Checks the layout that the printer and the constructor queries build on. A typed name has the
// name on its left and the function type on its right; a function type has the return type on its
// left and the argument list on its right.
TEST(CpDemangle, TreeShapes) {
  parsed f("_Z1fv", P);
  ASSERT_NE(f.tree, nullptr);
  EXPECT_EQ(f.tree->kind, DN_TYPED_NAME);
  const demangle_node *ft = dmg_right(f.tree);
  ASSERT_EQ(ft->kind, DN_FUNCTION_TYPE);
  EXPECT_EQ(dmg_left(ft), nullptr);  // no return type
  ASSERT_EQ(dmg_right(ft)->kind, DN_ARG_LIST);
  EXPECT_EQ(dmg_left(dmg_right(ft)), nullptr);  // the lone void

  // A template function encodes its return type before its parameters, so here "v" is the result
  // and "T_" the parameter. In the plain "_Z1fv" above, the same letter is the empty parameter
  // list.
  parsed t("_Z1fIiEvT_", P);
  ASSERT_NE(t.tree, nullptr);
  EXPECT_NE(dmg_left(dmg_right(t.tree)), nullptr);  // has a return type

  // Without DEMANGLE_PARAMS the function type is not kept, so the root is the bare name and has no
  // typed-name node around it.
  parsed bare("_Z1fv", 0);
  ASSERT_NE(bare.tree, nullptr);
  EXPECT_EQ(bare.tree->kind, DN_NAME);

  parsed ctor("_ZN1AC1Ev", P);
  ASSERT_NE(ctor.tree, nullptr);
  // The left child of the root is the qualified name A::A, and the right child of that is its last
  // component, the constructor.
  const demangle_node *c = dmg_right(dmg_left(ctor.tree));
  ASSERT_EQ(c->kind, DN_CTOR);
  EXPECT_EQ(c->u.xtor.kind, 1);
  parsed dtor("_ZN1AD0Ev", P);
  ASSERT_NE(dtor.tree, nullptr);
  // Destructor kinds are the digit plus one, so "D0" is stored as 1 and "D1" as 2. That keeps 0
  // free to mean "not a destructor" in demangle_dtor_kind.
  EXPECT_EQ(dmg_right(dmg_left(dtor.tree))->u.xtor.kind, 1);

  // Suffixes nest to the left: the last one, ".part.1", sits on the right of the outermost node,
  // and its left child is the clone node for ".isra.0". Printing left before right therefore gives
  // the suffixes in the order of the name.
  parsed clones("_Z1fv.isra.0.part.1", P);
  ASSERT_NE(clones.tree, nullptr);
  ASSERT_EQ(clones.tree->kind, DN_CLONE);
  EXPECT_EQ(dmg_left(clones.tree)->kind, DN_CLONE);
  EXPECT_EQ(print(dmg_right(clones.tree)), ".part.1");

  parsed defarg("_ZZ1fvEd_1x", P);
  ASSERT_NE(defarg.tree, nullptr);
  const demangle_node *entity = dmg_right(defarg.tree);
  ASSERT_EQ(entity->kind, DN_DEFAULT_ARG);
  // The stored number counts from 0 while the printed one counts from 1: "d_" is stored as 0 and
  // shown as "{default arg#1}", and "d0_" is shown as "{default arg#2}".
  EXPECT_EQ(entity->u.numbered.number, 0);
}

TEST(CpDemangle, Primitives) {
  struct number_case {
    const char *text;
    // A lone "_" is 0, and digits before the "_" give their value plus one, so "0_" is 1 and "9_"
    // is 10. A negative number or a missing "_" gives -1, which is never a valid index.
    int compact;  // dmg_parse_compact_number
  } numbers[] = {{"_", 0},    {"0_", 1}, {"9_", 10},
                 {"n1_", -1}, {"5", -1}, {"x", -1}};
  for (const number_case &c : numbers) {
    demangle_parse_state st{};
    demangle_init_state(c.text, 0, std::strlen(c.text), &st);
    EXPECT_EQ(dmg_parse_compact_number(&st), c.compact) << c.text;
  }
  demangle_parse_state st{};
  demangle_init_state("n42x", 0, 4, &st);
  EXPECT_EQ(dmg_parse_number(&st), -42);
  EXPECT_EQ(dmg_peek(&st), 'x');
  // An 'n' with no digits after it reads as 0, not as an error, so the caller cannot tell it from
  // a real zero by the result alone.
  demangle_init_state("nx", 0, 2, &st);
  EXPECT_EQ(dmg_parse_number(&st), 0);  // the 'n' is still consumed
  EXPECT_EQ(dmg_peek(&st), 'x');
  // Eleven nines exceed the largest 32-bit int, 2147483647. The flag is what reports this, so the
  // returned number is ignored here; the table has whole names that must fail for the same reason.
  demangle_init_state("99999999999", 0, 11, &st);
  dmg_parse_number(&st);
  EXPECT_TRUE(st.overflow);
}

// Both queries parse the name and return 0 for whatever is not of the asked kind: a destructor or
// constructor of the other sort, an ordinary function, or text that does not parse. Constructor
// digits 1 to 3 are returned as they are, but "C5" gives 4, while the table shows that "C4" itself
// is refused.
TEST(CpDemangle, ConstructorAndDestructorKinds) {
  EXPECT_EQ(demangle_ctor_kind("_ZN1AC2Ev"), 2);
  EXPECT_EQ(demangle_dtor_kind("_ZN1AC2Ev"), 0);
  EXPECT_EQ(demangle_ctor_kind("_ZN1AC5Ev"), 4);
  EXPECT_EQ(demangle_dtor_kind("_ZN1AD1Ev"), 2);
  EXPECT_EQ(demangle_dtor_kind("_ZN1AD0Ev"), 1);
  EXPECT_EQ(demangle_ctor_kind("_ZN1AIiEC3Ev"), 3);
  EXPECT_EQ(demangle_ctor_kind("_ZN1A1fEv"), 0);
  EXPECT_EQ(demangle_ctor_kind("nonsense"), 0);
}

// The fill functions build a node in storage supplied by the caller and return 1, or return 0 when
// an argument is out of range. An empty name, a negative operand count and an unknown kind are the
// refusals tried here.
TEST(CpDemangle, FillOperations) {
  demangle_node name{}, op{}, ctor{};
  EXPECT_EQ(demangle_fill_name(&name, "A", 0), 0);
  ASSERT_EQ(demangle_fill_name(&name, "A", 1), 1);
  EXPECT_EQ(demangle_fill_vendor_operator(&op, -1, &name), 0);
  // A value-initialised node already reads as DN_NAME, so finding that kind after the refused call
  // shows that no operator kind was stored.
  EXPECT_EQ(op.kind, DN_NAME);  // untouched
  ASSERT_EQ(demangle_fill_vendor_operator(&op, 1, &name), 1);
  EXPECT_EQ(print(&op), "operator A");
  // The argument is the mapped kind and not the digit from a mangled name, so 5 is out of range
  // even though "C5" is a valid spelling. The same node can then be filled as a destructor.
  EXPECT_EQ(demangle_fill_ctor(&ctor, 5, &name), 0);
  ASSERT_EQ(demangle_fill_dtor(&ctor, 2, &name), 1);
  EXPECT_EQ(print(&ctor), "~A");
  EXPECT_EQ(print(nullptr), "(null)");
}

struct pieces {
  std::vector<std::string> parts;
  // Starts true and is only ever cleared, so a single piece without its terminator is enough to
  // fail the check at the end.
  bool terminated = true;
};

// Reads one character past the given length on purpose: each piece must be followed by a null, so
// that a callback may treat it as a C string. The text is copied because the pointer belongs to
// the printer.
void collect(const char *text, size_t length, void *arg) {
  pieces *p = (pieces *)arg;
  if (text[length] != '\0') p->terminated = false;
  p->parts.emplace_back(text, length);
}

TEST(CpDemangle, LongOutputComesInPieces) {
  std::string name = "_Z1f";
  std::string expected = "f(";
  // The 120 parameters print as 2 + 120 * 3 + 119 * 2 + 1 = 601 characters. In pieces of at most
  // 255 that makes 255, 255 and 91, hence the three pieces asked for below.
  for (int i = 0; i < 120; i++) {
    name += "i";
    expected += i ? ", int" : "int";
  }
  expected += ")";
  pieces p;
  ASSERT_EQ(demangle_with_callback(name.c_str(), P, collect, &p), 1);
  ASSERT_GE(p.parts.size(), 3u);
  std::string whole;
  for (size_t i = 0; i < p.parts.size(); i++) {
    EXPECT_LE(p.parts[i].size(), 255u);
    // Only the last piece may be short. A short piece earlier on would mean that the printer
    // handed over its buffer before it was full.
    if (i + 1 < p.parts.size()) {
      EXPECT_EQ(p.parts[i].size(), 255u);
    }
    whole += p.parts[i];
  }
  EXPECT_TRUE(p.terminated);
  EXPECT_EQ(whole, expected);
  char *got = demangle_new_abi(name.c_str(), P);
  EXPECT_EQ(show(got), expected);
  std::free(got);
  size_t size = 0;
  got = demangle_to_string(name.c_str(), P, &size);
  ASSERT_NE(got, nullptr);
  // The reported size is that of the buffer, which also has to hold the null, so it must be larger
  // than the length of the text.
  EXPECT_GT(size, expected.size());
  std::free(got);
  EXPECT_EQ(demangle_to_string("_Z1fvX", P, &size), nullptr);
  // The successful call above left a large value in size, so a 0 here proves that the failing call
  // wrote it.
  EXPECT_EQ(size, 0u);

  // A name that does not parse must fail before the first piece is sent, since a callback has no
  // way to take back text it has already received.
  pieces none;
  EXPECT_EQ(demangle_with_callback("main", P, collect, &none), 0);
  EXPECT_TRUE(none.parts.empty());
}

TEST(CpDemangle, EmptyPackSeparatorAcrossFlush) {
  // Separators taken back after an empty pack wherever the buffer stands.
  for (int n = 1; n < 80; n++) {
    // "IJEE" gives the template an empty pack, and "DpT_" after the n ints expands to nothing. The
    // separator printed ahead of it must then be withdrawn, or the list would end in ", )". Before
    // that separator the text is 5n + 7 characters long, so it runs from 12 for n = 1 to 402 for n
    // = 79 and passes the piece size of 255.
    std::string name = "_Z1fIJEEv";
    std::string expected = "void f<>(";
    for (int i = 0; i < n; i++) {
      name += "i";
      expected += i ? ", int" : "int";
    }
    name += "DpT_";
    expected += ")";
    char *got = demangle_new_abi(name.c_str(), P);
    EXPECT_EQ(show(got), expected) << n;
    std::free(got);
  }
}

TEST(CpDemangle, FullTablesFailCleanly) {
  const char *name = "_ZNKSt6vectorIiSaIiEE4sizeEv";
  // Every capacity from 0 to 11 is too small for this name, so the table runs out at a different
  // point of the parse each time. Each of them has to end in a null result, with no partial tree.
  for (int cap = 0; cap < 12; cap++) {
    // The first parse, with full-sized tables, is there to allocate them. The state is then
    // initialised again, pointed at the same tables and told that they are smaller than they are.
    parsed p(name, P);  // reparse with a smaller node table
    demangle_init_state(name, P, std::strlen(name), &p.st);
    p.st.nodes = p.tables.nodes;
    p.st.subs = p.tables.subs;
    p.st.node_capacity = cap;
    EXPECT_EQ(dmg_parse_mangled_name(&p.st, true), nullptr) << cap;
  }
  parsed q(name, P);
  demangle_init_state(name, P, std::strlen(name), &q.st);
  q.st.nodes = q.tables.nodes;
  q.st.subs = q.tables.subs;
  q.st.sub_capacity = 2;  // the third recorded result does not fit
  EXPECT_EQ(dmg_parse_mangled_name(&q.st, true), nullptr);
}

// The faults the limits mend: deep nesting used to recurse without bound,
// shared substitutions could print an exponentially long text, and the
// tables lived on the stack, so a long name overflowed it.

TEST(CpDemangle, DeepNestingFailsCleanly) {
  // Each unit opens one more level of a different construct, such as a pointer, an array, a
  // function type or a template argument, so the depth has to be counted on every recursive path.
  // Some of these names also lack their closing "E"; what matters is that the parser gives up at
  // its depth limit and returns null before the stack runs out.
  for (const char *unit : {"P", "A_", "FP", "N1aIP", "DpP", "C"}) {
    std::string name = "_Z1f";
    for (int i = 0; i < 100000; i++) name += unit;
    name += "i";
    EXPECT_EQ(demangle_new_abi(name.c_str(), P), nullptr) << unit;
  }
  std::string ok = "_Z1f";
  std::string expected = "f(int";
  // 500 levels must still print, which keeps the depth limit from being set so low that long but
  // well-formed types are refused.
  for (int i = 0; i < 500; i++) {
    ok += "P";
    expected += "*";
  }
  ok += "i";
  expected += ")";
  char *got = demangle_new_abi(ok.c_str(), P);
  EXPECT_EQ(show(got), expected);
  std::free(got);
}

std::string seq_id(int index) {
  // The back-reference to recorded entry index: "S_", "S0_", ... base 36.
  if (index == 0) return "S_";
  std::string digits;
  // Index 0 has no digits, so the digits encode index - 1, lowest first, each inserted at the
  // front. Index 11 gives 10, which is "SA_"; index 37 gives 36, which is first '0' and then '1',
  // so "S10_".
  for (int v = index - 1;; v /= 36) {
    int d = v % 36;
    digits.insert(digits.begin(), (char)(d < 10 ? '0' + d : 'A' + d - 10));
    if (v < 36) break;
  }
  return "S" + digits + "_";
}

TEST(CpDemangle, ExponentialOutputIsBounded) {
  // Each level instantiates the previous one with itself twice, so the
  // text triples per level while the name grows by a few characters.
  std::string name = "_Z1f1A";
  // Each level records exactly one new entry, and "1A" is entry 0, so seq_id(level) always names
  // the type made by the level before. After 40 levels the last type would hold 3^40 copies of A,
  // about 12 * 10^18, from a name of only a few hundred characters.
  for (int level = 0; level < 40; level++) {
    std::string prev = seq_id(level);
    name += prev + "I" + prev + prev + "E";
  }
  // The steady clock is not moved by changes to the system time. Five seconds is far more than a
  // bounded attempt needs, so the check catches runaway work without depending on the speed of the
  // machine.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(demangle_new_abi(name.c_str(), P), nullptr);
  auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(spent).count(), 5);
  // A few levels are an ordinary name.
  char *got = demangle_new_abi("_Z1f1AS_IS_S_E", P);
  EXPECT_EQ(show(got), "f(A, A<A, A>)");
  std::free(got);
}

TEST(CpDemangle, PrintingCostScalesWithTheName) {
  // Ten levels print about 300 KB from a name of about 90 characters: more
  // than such a name may cost, though well under the absolute cap.
  std::string name = "_Z1f1A";
  for (int level = 0; level < 10; level++) {
    std::string prev = seq_id(level);
    name += prev + "I" + prev + prev + "E";
  }
  // Fails on the allowance, not on the syntax: the lines below parse the same name and print its
  // tree in full.
  EXPECT_EQ(demangle_new_abi(name.c_str(), P), nullptr);
  parsed p(name.c_str(), P);
  ASSERT_NE(p.tree, nullptr);
  std::string whole = print(p.tree);
  // The full text has to exceed the base allowance plus the share per character of the name, and
  // yet stay below DMG_MAX_OUTPUT. Together the two bounds show that the allowance tied to the
  // name is what made the call above fail.
  EXPECT_GT(whole.size(),
            (size_t)DMG_BASE_ALLOWANCE + DMG_OUTPUT_PER_CHAR * name.size());
  EXPECT_LT(whole.size(), (size_t)DMG_MAX_OUTPUT);
}

TEST(CpDemangle, LongNameTablesOnTheHeap) {
  // 190000 parameters need tables of about 9 MB, more than a thread stack.
  std::string name = "_Z1f" + std::string(190000, 'i');
  char *got = demangle_new_abi(name.c_str(), P);
  ASSERT_NE(got, nullptr);
  // The 3 stands for "f(" and ")", followed by 190000 times "int" and 189999 separators of two
  // characters, 950001 in all. This long output is allowed because the allowance grows with the
  // name.
  EXPECT_EQ(std::strlen(got), 3 + 190000 * 3 + 189999 * 2);
  std::free(got);
}

}  // namespace
