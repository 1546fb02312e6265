/*
 * Starts a program, hands it the input, and collects its output and exit code, once with Win32
 * calls and once with POSIX calls. Both versions make two pipes: one feeds the child's standard
 * input, the other takes its standard output and error. The parent then closes its copies of the
 * child's ends, writes all the input, closes that pipe, reads until end of file and only then
 * waits. That order matters: an end left open would hide the end of file, and waiting before
 * reading could block on a full pipe. A non-zero exit code is still a Finished result, not an
 * Error, so callers must look at it.
 */
#include "tools/pack/signing/child_process.h"

#include "tools/pack/signing/password.h"

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#include "common/text.h"
#include "system/command_line.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;
#endif

namespace qor::pack {

#ifdef _WIN32
namespace {

struct Pipe {
  ScopedHandle read;
  ScopedHandle write;
};

// Both ends start out inheritable; run_program then clears the flag on the two ends that stay with
// pack.
Result<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return Error::os(GetLastError());
  return Pipe{ScopedHandle(r), ScopedHandle(w)};
}

// pack's environment without the maker's secrets, as CreateProcessW takes it: a signing tool
// needs none of them.
std::wstring environment_without_secrets() {
  // The block is a run of NUL-terminated "NAME=value" entries closed by one more NUL.
  std::wstring block;
  wchar_t* all = GetEnvironmentStringsW();
  if (all == nullptr) return block;
  for (const wchar_t* e = all; *e != L'\0'; e += wcslen(e) + 1) {
    std::wstring entry(e);
    bool secret = false;
    for (const char* name : {kPasswordVariable, kCertPasswordVariable}) {
      std::wstring prefix = to_wide(name) + L"=";
      // Windows ignores case in variable names, so the match does too. The "=" in the prefix keeps
      // longer names: PACK_KEY_PASSWORD_X=1 is not dropped.
      secret = secret || _wcsnicmp(entry.c_str(), prefix.c_str(), prefix.size()) == 0;
    }
    if (!secret) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(all);
  // With no entry left, the block still needs two NULs: this one and the closing one below.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

Result<Finished> run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input) {
  std::vector<std::u16string> wide_args;
  for (const std::string& a : args) wide_args.push_back(utf8_to_utf16(a));
  auto command_line = spawn_command_line(utf8_to_utf16(program), wide_args, std::nullopt);
  if (!command_line) return std::move(command_line).error();
  auto in = make_pipe();
  if (!in) return std::move(in).error();
  auto out = make_pipe();
  if (!out) return std::move(out).error();
  // Only the child's ends are inherited.
  SetHandleInformation(in->write.get(), HANDLE_FLAG_INHERIT, 0);
  // A child holding the write end of its own input would never see end of file there, even after
  // pack closes its handle.
  SetHandleInformation(out->read.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in->read.get();
  startup.hStdOutput = out->write.get();
  startup.hStdError = out->write.get();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a mutable copy.
  std::wstring text(command_line->begin(), command_line->end());
  std::wstring environment = environment_without_secrets();
  // Without an application name, Windows takes the program from the command line and searches for
  // it. Handle inheritance must be on for the pipe ends to reach the child, and the Unicode flag
  // must match the wide environment block.
  if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process)) {
    return Error{ErrorKind::Other, 0, program + " does not start: " + Error::os(GetLastError()).text};
  }
  ScopedHandle process_handle(process.hProcess);
  ScopedHandle thread_handle(process.hThread);
  // ReadFile reports the end only when no write handle is left, so pack's own copy has to go
  // before the read loop.
  in->read.reset();
  out->write.reset();
  // The secret is small: it fits the pipe's buffer, so writing it all before reading cannot wait
  // on the child's output.
  DWORD written = 0;
  if (!input.empty()) WriteFile(in->write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  in->write.reset();
  Finished finished;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(out->read.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    finished.output.append(buffer, got);
  // The output is drained by now, so the child cannot be stuck on a full pipe while pack waits.
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_handle.get(), &code);
  finished.exit_code = static_cast<int>(code);
  return finished;
}
#else
namespace {

// Owns one descriptor and closes it once: close_now resets it to -1, so the destructor then does
// nothing. A copy would close the same descriptor again, so pass it by reference.
struct Fd {
  int fd = -1;
  ~Fd() { close_now(); }
  void close_now() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// pack's environment without the maker's secrets: a signing tool needs none of them.
bool secret_variable(std::string_view entry) {
  for (std::string_view name : {std::string_view(kPasswordVariable), std::string_view(kCertPasswordVariable)}) {
    // The size test makes the index valid. For PACK_KEY_PASSWORD (17 characters) the character at
    // index 17 must be "=", so PACK_KEY_PASSWORD_X=1 stays in the environment.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

// Reads errno, so call it right after the failing call, before another one can change it.
Error os_error(const std::string& what) { return Error::own(ErrorKind::Other, what + ": " + std::strerror(errno)); }

}  // namespace

Result<Finished> run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input) {
  int in_fds[2];
  int out_fds[2];
  // Close-on-exec drops the original descriptors in the child; the copies dup2 makes on 0, 1 and 2
  // lack the flag and survive. Otherwise the child would hold the write end of its own input and
  // wait for an end of file that never comes.
  if (pipe2(in_fds, O_CLOEXEC) != 0) return os_error("pipe");
  Fd in_read{in_fds[0]}, in_write{in_fds[1]};
  if (pipe2(out_fds, O_CLOEXEC) != 0) return os_error("pipe");
  Fd out_read{out_fds[0]}, out_write{out_fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!secret_variable(*e)) env.push_back(*e);
  }
  env.push_back(nullptr);
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so errno is not used here.
  if (spawned != 0) return Error::own(ErrorKind::Other, program + " does not start: " + std::strerror(spawned));
  in_read.close_now();
  out_write.close_now();

  // A program that exits without reading its input must not end pack with SIGPIPE.
  struct sigaction ignore {
  }, before{};
  // Set only after the spawn, because an ignored signal stays ignored across exec and the child
  // would inherit it. The setting is process-wide, so the old one is put back once writing is
  // done.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  size_t sent = 0;
  while (sent < input.size()) {
    ssize_t n = ::write(in_write.fd, input.data() + sent, input.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // A child that has closed its input gives EPIPE here; writing stops, and its output and exit
    // code are still collected.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  in_write.close_now();
  sigaction(SIGPIPE, &before, nullptr);

  Finished finished;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out_read.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    finished.output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error("waiting for " + program);
  }
  // A child ended by a signal gets the shell's convention: signal 9 gives 128 + 9 = 137.
  finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}
#endif

}  // namespace qor::pack
