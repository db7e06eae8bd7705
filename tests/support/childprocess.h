// Running a piece of a test in a child process: as another user, under another umask, or to be killed.
#pragma once

#include <cerrno>
#include <exception>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zetrovan::testing {

/// The user and group that unprivileged cases run as when the tests run as root.
struct Unprivileged {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

inline Unprivileged UnprivilegedUser() {
  Unprivileged user;
  if (const passwd *entry = ::getpwnam("nobody"))
    user.uid = entry->pw_uid;
  if (const group *entry = ::getgrnam("nogroup"))
    user.gid = entry->gr_gid;
  return user;
}

inline bool RunningAsRoot() { return ::geteuid() == 0; }

/// Runs `work` in a child process and returns what it returned, or what an
/// exception it threw says, or "<killed by signal N>" / "<exit N>" when the
/// child ended otherwise. With `unprivileged`, a child of a root process
/// first gives up root for nobody:nogroup with no supplementary groups, as
/// `setpriv --reuid=nobody --regid=nogroup --clear-groups` does; a child of
/// an unprivileged process stays as it is. Nothing the child does to its
/// process (umask, user, mounts of its own namespace) reaches the test.
inline std::string RunInChild(const std::function<std::string()> &work, bool unprivileged = false) {
  int channel[2];
  if (::pipe(channel) != 0)
    return "<no pipe>";
  const pid_t child = ::fork();
  if (child < 0)
    return "<no fork>";
  if (child == 0) {
    ::close(channel[0]);
    std::string result;
    const Unprivileged user = UnprivilegedUser();
    if (unprivileged && RunningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
         ::setresuid(user.uid, user.uid, user.uid) != 0)) {
      result = "<could not give up root>";
    } else {
      try {
        result = work();
      } catch (const std::exception &error) {
        result = error.what();
      }
    }
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    return result + "<killed by signal " + std::to_string(WTERMSIG(status)) + ">";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return result + "<exit " + std::to_string(WEXITSTATUS(status)) + ">";
  return result;
}

} // namespace zetrovan::testing
