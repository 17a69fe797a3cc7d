// The generic pipeline: runs stages through the host's operations vector,
// joining them by pipes or by temporary files, keeps the children and their
// statuses, and takes everything down again in pex_destroy.
//
// Descriptors the pipeline holds (next_input_fd when positive,
// stderr_pipe_fd when positive) are closed exactly once: by the stage that
// hands them to a child, by the clean-up of a failed stage, or by
// pex_destroy.
#include "support/pex.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/filenames.h"
#include "support/hostpath.h"
#include "support/pex-posix.h"
#include "support/pex-win.h"
#include "support/strings.h"
#include "support/tempfile.h"

namespace {

// BASE followed by TAIL; a missing base counts as empty.
char *concat_new(const char *base, const char *tail) {
  return strings_concat_new(base != nullptr ? base : "", tail, nullptr);
}

// Takes over NAME: pex_destroy later unlinks the file and frees the string, so only a heap copy
// that nobody else frees may be passed.
void record_temp_name(pex_pipeline *obj, char *name) {
  obj->temp_names = static_cast<char **>(
      checked_realloc(obj->temp_names, sizeof(char *) * (size_t)(obj->temp_count + 1)));
  obj->temp_names[obj->temp_count++] = name;
}

// Children stay in start order, and the index used here is also the index into statuses and times.
void record_child(pex_pipeline *obj, pid_t child) {
  obj->children = static_cast<pid_t *>(
      checked_realloc(obj->children, sizeof(pid_t) * (size_t)(obj->child_count + 1)));
  obj->children[obj->child_count++] = child;
}

// A name that is not owned belongs to temp_names or to the caller, so it is only dropped. Both
// fields are reset, which makes a second call harmless.
void forget_next_input_name(pex_pipeline *obj) {
  if (obj->next_input_name_owned) free(obj->next_input_name);
  obj->next_input_name_owned = 0;
  obj->next_input_name = nullptr;
}

// Waits for the children started since the last wait, as the steps that
// read a finished stage's file, and the copy functions, need.
bool wait_for_stragglers(pex_pipeline *obj, int *errnum) {
  const char *errmsg;
  if (obj->count_waited == obj->child_count) return true;
  return pex_collect_status(obj, 0, &errmsg, errnum) != 0;
}

// Moves the pipe read end in *FD (when positive) into a reading stream kept
// in *STREAM; the descriptor is the stream's now, or closed when no stream
// could be made.
FILE *take_reading_stream(pex_pipeline *obj, int *fd, FILE **stream, int binary) {
  // 0 is the caller's standard input and -1 means no descriptor, so neither is a pipe to hand out;
  // errno is not set in this case.
  if (*fd <= 0) return nullptr;
  // The field is cleared before the stream is made. From then on the stream or the failure branch
  // closes the descriptor, and pex_destroy cannot close it again.
  int taken = *fd;
  *fd = -1;
  *stream = obj->ops->fdopen_read(obj, taken, binary);
  if (*stream == nullptr) {
    int saved = errno;
    obj->ops->close(obj, taken);
    errno = saved;
  }
  return *stream;
}

}  // namespace

// The strings and OPS are kept as pointers and must outlive the pipeline. next_input_fd starts at
// 0 so that a first stage without other input reads the caller's standard input, while -1 would
// mean that the pipeline is complete.
pex_pipeline *pex_new(int flags, const char *program_name, const char *temp_base,
                      const pex_operations *ops) {
  pex_pipeline *obj = static_cast<pex_pipeline *>(checked_malloc(sizeof(pex_pipeline)));
  *obj = pex_pipeline{
      .flags = flags,
      .program_name = program_name,
      .temp_base = temp_base,
      .next_input_fd = 0,
      .next_input_name = nullptr,
      .next_input_name_owned = 0,
      .stderr_pipe_fd = -1,
      .child_count = 0,
      .children = nullptr,
      .statuses = nullptr,
      .times = nullptr,
      .count_waited = 0,
      .input_file = nullptr,
      .output_file = nullptr,
      .error_file = nullptr,
      .temp_count = 0,
      .temp_names = nullptr,
      .ops = ops,
      .system_data = nullptr,
  };
  return obj;
}

pex_pipeline *pex_create(int flags, const char *program_name, const char *temp_base) {
  return pex_new(flags, program_name, temp_base, &posixpex_operations);
}

// Callers compare the result with OUTNAME: the same pointer means that the caller's string came
// back and must not be freed, and a different one is a new allocation.
char *pex_stage_temp_name(const char **temp_base, int run_flags, const char *outname) {
  if (outname != nullptr) {
    if (!(run_flags & PEX_OUTPUT_SUFFIX)) return const_cast<char *>(outname);
    // This only builds a name, for example "out" and ".s" give "out.s"; no file exists until the
    // stage opens it for writing.
    if (*temp_base != nullptr) return concat_new(*temp_base, outname);
    return temp_file_create(outname);
  }
  if (*temp_base == nullptr) return temp_file_create(nullptr);
  size_t len = strlen(*temp_base);
  // The length test keeps the pointer from falling before the start of a short base. "/tmp/a"
  // becomes "/tmp/aXXXXXX", and a base that already ends in the six letters is copied as it is, so
  // the caller's string is never the buffer handed on.
  char *name = len >= 6 && strcmp(*temp_base + len - 6, "XXXXXX") == 0
                   ? checked_strdup(*temp_base)
                   : concat_new(*temp_base, "XXXXXX");
  int fd = temp_open_unique(name, 0);
  if (fd < 0) {
    free(name);
    return nullptr;
  }
  // Only the name is needed. The file stays on disk to hold that name and is opened again by name
  // for writing.
  close(fd);
  return name;
}

pex_search_rules pex_search_rules_for(const filename_profile &profile) {
  // Static because the returned rules point to it after this function has returned. Its single
  // empty extension makes the search try each name once, unchanged.
  static const char *const name_as_given[] = {"", nullptr};
  return pex_search_rules{
      .directory_chars = profile.backslash_separates ? "/\\" : "/",
      .list_separator = profile.path_list_separator,
      .directory_separator = profile.dir_separator,
      .slashes_to_separator = profile.backslash_separates,
      .extensions = profile.program_suffix[0] != '\0' ? winpex_extensions : name_as_given,
  };
}

char *pex_find_program(const char *program, int search, const char *path_list,
                       const pex_search_rules *rules, bool (*probe)(const char *candidate, void *ctx),
                       void *ctx) {
  // Without a search the list becomes one empty element, so the loop below tries the program name
  // itself, with each extension, and needs no separate path.
  if (!search || path_list == nullptr || strpbrk(program, rules->directory_chars) != nullptr)
    path_list = "";
  std::string candidate;
  const char *element = path_list;
  // Invariant: ELEMENT starts an element; the empty list is one empty
  // element, and a separator at the very end starts none.
  do {
    // With ':' and '/' as separators, "/bin::/usr/bin:" and "cc" give "/bin/cc", "cc" and
    // "/usr/bin/cc"; the last ':' leaves ELEMENT at the terminator and the loop ends.
    const char *end = strchr(element, rules->list_separator);
    if (end == nullptr) end = element + strlen(element);
    candidate.assign(element, end);
    if (!candidate.empty()) candidate += rules->directory_separator;
    candidate += program;
    if (rules->slashes_to_separator)
      for (char &c : candidate)
        if (c == '/') c = rules->directory_separator;
    size_t stem = candidate.size();
    for (const char *const *ext = rules->extensions; *ext != nullptr; ext++) {
      // Cuts off the extension tried before, so that ".exe" replaces ".com" rather than following
      // it.
      candidate.resize(stem);
      candidate += *ext;
      if (probe(candidate.c_str(), ctx)) return checked_strdup(candidate.c_str());
    }
    element = *end != '\0' ? end + 1 : end;
  } while (*element != '\0');
  return nullptr;
}

const char *pex_run_stage(pex_pipeline *obj, int run_flags, const char *executable,
                          char *const *argv, const char *outname, const char *errname,
                          int *errnum) {
  return pex_run_stage_env(obj, run_flags, executable, argv, nullptr, outname, errname, errnum);
}

// Settles input, output and error output in that order, then starts the child. Failures while the
// input is chosen return directly, since no descriptor has been opened yet; later ones go through
// the failed label, which closes what this stage holds.
const char *pex_run_stage_env(pex_pipeline *obj, int run_flags, const char *executable,
                              char *const *argv, char *const *env, const char *outname,
                              const char *errname, int *errnum) {
  const pex_operations *ops = obj->ops;
  const char *errmsg = nullptr;
  int in = -1, out = -1, err = -1;
  char *suffixed = nullptr;  // final output name made from temp_base
  int fds[2];
  pid_t child;

  if (obj->input_file != nullptr) {
    // fclose releases the stream even when it fails, so it is forgotten
    // either way and never closed twice.
    int failed = fclose(obj->input_file) != 0;
    // The close comes before the file is opened for reading below, because it writes out buffered
    // data that the child would otherwise miss.
    obj->input_file = nullptr;
    if (failed) {
      *errnum = errno;
      return "closing pipeline input file";
    }
  }

  // Input: the previous stage's file, else the descriptor in hand.
  if (obj->next_input_name != nullptr) {
    // The stage before must have finished writing its file, or this one could read only part of
    // it.
    if (!pex_collect_status(obj, 0, &errmsg, errnum)) return errmsg;
    in = ops->open_read(obj, obj->next_input_name, run_flags & PEX_INPUT_BINARY);
    if (in < 0) {
      *errnum = errno;
      return "open temporary file";
    }
    // Dropped only once the file is open; after a failed open the name stays with the pipeline and
    // pex_destroy deals with it.
    forget_next_input_name(obj);
  } else {
    in = obj->next_input_fd;
    // A final stage leaves -1 here, and so does pex_open_output when it takes the pipe. No host
    // call failed, hence error number 0.
    if (in < 0) {
      *errnum = 0;
      return "pipeline already complete";
    }
  }

  // Output.
  if (run_flags & PEX_FINAL_STAGE) {
    // The descriptor to read is already in IN, so the field can now mark the pipeline complete and
    // make a further stage fail.
    obj->next_input_fd = -1;
    if (outname == nullptr) {
      out = STDOUT_FILENO;
    } else {
      const char *file = outname;
      if (run_flags & PEX_OUTPUT_SUFFIX) file = suffixed = concat_new(obj->temp_base, outname);
      out = ops->open_write(obj, file, run_flags & PEX_OUTPUT_BINARY);
      // Saved before free, which may change errno.
      int open_errno = errno;
      free(suffixed);
      suffixed = nullptr;
      if (out < 0) {
        *errnum = open_errno;
        errmsg = "open temporary output file";
        goto failed;
      }
    }
  } else if (obj->flags & PEX_PIPED) {
    if (ops->pipe(obj, fds, run_flags & PEX_OUTPUT_BINARY) < 0) {
      *errnum = errno;
      errmsg = "pipe";
      goto failed;
    }
    // The read end waits here for the next stage while this child gets the write end. The old
    // value is not lost, as IN holds it.
    obj->next_input_fd = fds[0];
    out = fds[1];
  } else {
    char *name = pex_stage_temp_name(&obj->temp_base, run_flags, outname);
    if (name == nullptr) {
      *errnum = 0;
      errmsg = "could not create temporary file";
      goto failed;
    }
    bool made = name != outname;
    // When files are to be removed, temp_names owns the string and next_input_name merely shares
    // it, so it is marked not owned. A caller's name is duplicated for the list because
    // pex_destroy frees each entry, yet next_input_name keeps the caller's pointer, which must
    // stay valid until the output is opened.
    if (!(obj->flags & PEX_KEEP_TEMP_FILES)) {
      record_temp_name(obj, made ? name : checked_strdup(name));
      obj->next_input_name_owned = 0;
    } else {
      obj->next_input_name_owned = made;
    }
    obj->next_input_name = name;
    out = ops->open_write(obj, name, run_flags & PEX_OUTPUT_BINARY);
    if (out < 0) {
      *errnum = errno;
      errmsg = "open temporary output file";
      goto failed;
    }
  }

  // Error output.
  if (errname != nullptr && (run_flags & PEX_STDERR_TO_PIPE)) {
    *errnum = 0;
    errmsg = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
    goto failed;
  }
  // Holds for a later stage even if it does not ask for a pipe itself, until pex_open_error_stream
  // has taken the descriptor and set the field back to -1.
  if (obj->stderr_pipe_fd != -1) {
    *errnum = 0;
    errmsg = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
    goto failed;
  }
  if (errname != nullptr) {
    err = ops->open_write(obj, errname, run_flags & PEX_ERROR_BINARY);
    if (err < 0) {
      *errnum = errno;
      errmsg = "open error file";
      goto failed;
    }
  } else if (run_flags & PEX_STDERR_TO_PIPE) {
    if (ops->pipe(obj, fds, run_flags & PEX_ERROR_BINARY) < 0) {
      *errnum = errno;
      errmsg = "pipe";
      goto failed;
    }
    err = fds[1];
    obj->stderr_pipe_fd = fds[0];
  } else {
    err = STDERR_FILENO;
  }

  // The descriptor passed for closing is the read end meant for the next stage. A child that kept
  // it would hold its own output pipe open for reading, and would not notice when the real reader
  // went away.
  child = ops->exec_child(obj, run_flags, executable, argv, env, in, out, err,
                          (obj->flags & PEX_PIPED) ? obj->next_input_fd : -1, &errmsg, errnum);
  // On success exec_child has already closed the three descriptors, so only the process id is left
  // to record.
  if (child >= 0) {
    record_child(obj, child);
    return nullptr;
  }

// The caller's standard descriptors stay open. If a new pipe was already made for the next stage,
// its read end stays in next_input_fd for pex_destroy to close.
failed:
  if (in > 0) {
    ops->close(obj, in);
    // A pipe read end still recorded as the next input is gone now.
    if (obj->next_input_fd == in) obj->next_input_fd = -1;
  }
  if (out >= 0 && out != STDOUT_FILENO) ops->close(obj, out);
  if (err >= 0 && err != STDERR_FILENO) ops->close(obj, err);
  free(suffixed);
  return errmsg;
}

FILE *pex_open_input_pipe(pex_pipeline *obj, int binary) {
  // An untouched next_input_fd of 0 shows that no input was chosen yet; a second call finds a
  // positive descriptor and fails with EINVAL.
  if (!(obj->flags & PEX_PIPED) || obj->child_count > 0 || obj->next_input_fd != 0 ||
      obj->next_input_name != nullptr || obj->input_file != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (obj->ops->pipe(obj, fds, binary != 0) < 0) return nullptr;
  FILE *stream = obj->ops->fdopen_write(obj, fds[1], binary);
  if (stream == nullptr) {
    int saved = errno;
    obj->ops->close(obj, fds[0]);
    obj->ops->close(obj, fds[1]);
    errno = saved;
    return nullptr;
  }
  obj->next_input_fd = fds[0];
  return stream;
}

FILE *pex_open_input_file(pex_pipeline *obj, int run_flags, const char *name) {
  if (obj->child_count > 0 || obj->next_input_fd > 0 || obj->next_input_name != nullptr ||
      obj->input_file != nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  char *file = pex_stage_temp_name(&obj->temp_base, run_flags, name);
  if (file == nullptr) return nullptr;
  bool made = file != name;
  FILE *stream = hostpath_fopen(file, (run_flags & PEX_OUTPUT_BINARY) ? "wb" : "w");
  if (stream == nullptr) {
    if (made) free(file);
    return nullptr;
  }
  // The next stage closes this stream, so the caller must write to it before running that stage
  // and must not close it.
  obj->input_file = stream;
  obj->next_input_name = file;
  obj->next_input_name_owned = made;
  return stream;
}

// A file is opened only after its writers have ended. A pipe is returned without waiting, since
// its child may still be writing and could block until someone reads.
FILE *pex_open_output(pex_pipeline *obj, int binary) {
  if (obj->next_input_name != nullptr) {
    int errnum = 0;
    if (!wait_for_stragglers(obj, &errnum)) {
      errno = errnum;
      return nullptr;
    }
    obj->output_file = hostpath_fopen(obj->next_input_name, binary ? "rb" : "r");
    forget_next_input_name(obj);
    return obj->output_file;
  }
  return take_reading_stream(obj, &obj->next_input_fd, &obj->output_file, binary);
}

FILE *pex_open_error_stream(pex_pipeline *obj, int binary) {
  return take_reading_stream(obj, &obj->stderr_pipe_fd, &obj->error_file, binary);
}

// The arrays grow to one entry per child, and earlier results keep their places; only children
// from count_waited onwards are waited for.
int pex_collect_status(pex_pipeline *obj, int done, const char **errmsg, int *errnum) {
  if (obj->count_waited == obj->child_count) return 1;
  size_t n = (size_t)obj->child_count;
  obj->statuses = static_cast<int *>(checked_realloc(obj->statuses, n * sizeof(int)));
  if (obj->flags & PEX_TIMING)
    obj->times = static_cast<pex_child_times *>(
        checked_realloc(obj->times, n * sizeof(pex_child_times)));
  int ok = 1;
  for (int i = obj->count_waited; i < obj->child_count; i++) {
    obj->statuses[i] = 0;
    pex_child_times *t = (obj->flags & PEX_TIMING) ? &obj->times[i] : nullptr;
    // A failed wait does not stop the loop, so the remaining children are still collected; with
    // several failures the message and number are those of the last one.
    if (obj->ops->wait(obj, obj->children[i], &obj->statuses[i], t, done, errmsg, errnum) < 0)
      ok = 0;
  }
  obj->count_waited = obj->child_count;
  return ok;
}

int pex_copy_statuses(pex_pipeline *obj, int count, int *out) {
  int errnum;
  if (!wait_for_stragglers(obj, &errnum)) return 0;
  // With two children, a COUNT of 4 zeroes entries 2 and 3 and copies 0 and 1, while a COUNT of 1
  // copies only entry 0.
  for (int i = obj->child_count; i < count; i++) out[i] = 0;
  for (int i = 0; i < count && i < obj->child_count; i++) out[i] = obj->statuses[i];
  return 1;
}

int pex_copy_times(pex_pipeline *obj, int count, pex_child_times *out) {
  int errnum;
  // Without PEX_TIMING no records are kept, so there is nothing to copy.
  if (!(obj->flags & PEX_TIMING)) return 0;
  if (!wait_for_stragglers(obj, &errnum)) return 0;
  for (int i = obj->child_count; i < count; i++) out[i] = pex_child_times{};
  for (int i = 0; i < count && i < obj->child_count; i++) out[i] = obj->times[i];
  return 1;
}

void pex_destroy(pex_pipeline *obj) {
  // Read ends and streams are closed before the wait: a child blocked on a full pipe would
  // otherwise never end. The caller must likewise have closed the stream from pex_open_input_pipe,
  // or a child reading to end of input keeps this call waiting.
  if (obj->next_input_fd > 0) obj->ops->close(obj, obj->next_input_fd);
  if (obj->stderr_pipe_fd > 0) obj->ops->close(obj, obj->stderr_pipe_fd);
  if (obj->output_file != nullptr) fclose(obj->output_file);
  if (obj->error_file != nullptr) fclose(obj->error_file);
  // Every child is waited for, also those started after an earlier wait,
  // so none is left running while its files are removed.
  if (obj->count_waited < obj->child_count) {
    const char *errmsg;
    int errnum;
    // No wait has filled any record so far and nobody can ask for times any more, so they are not
    // collected.
    if (obj->statuses == nullptr) obj->flags &= ~PEX_TIMING;
    pex_collect_status(obj, 1, &errmsg, &errnum);
  }
  forget_next_input_name(obj);
  free(obj->children);
  free(obj->statuses);
  free(obj->times);
  for (int i = 0; i < obj->temp_count; i++) {
    hostpath_unlink(obj->temp_names[i]);
    free(obj->temp_names[i]);
  }
  free(obj->temp_names);
  // Runs while the pipeline object still exists, but after its arrays were freed, so a clean-up
  // operation may use system_data and must not touch children, statuses or names.
  if (obj->ops->cleanup != nullptr) obj->ops->cleanup(obj);
  free(obj);
}
