// The messages a service sends systemd, and their delivery to the socket
// that $NOTIFY_SOCKET names.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/services/posix/notify_relay.h"
#include "platform/services/service_manager.h"
#include "platform/services/systemd_notify.h"

namespace zeltrano {
namespace {

// A previous state of 0 means that none was reported yet. Each phase is announced once:
// RELOADING=1 on leaving the running state for a pause, so the step from pause pending to paused
// is silent, and STOPPING=1 at stop pending, or at stopped if that step was skipped. Reaching the
// running state from any other listed state gives READY=1, which also ends a reload.
TEST(SystemdNotifyTest, StateChangesThatSystemdHears) {
  const std::string reloading = "RELOADING=1\nMONOTONIC_USEC=1234";
  struct Case {
    uint32_t previous;
    uint32_t current;
    std::string message;
  } cases[] = {
      {0, kServiceStartPending, ""},
      {kServiceStartPending, kServiceRunning, "READY=1"},
      {0, kServiceRunning, "READY=1"},
      {kServiceRunning, kServiceRunning, ""},
      {kServiceRunning, kServicePausePending, reloading},
      {kServicePausePending, kServicePaused, ""},
      {kServiceRunning, kServicePaused, reloading},
      {kServicePaused, kServicePaused, ""},
      {kServicePaused, kServiceContinuePending, ""},
      {kServiceContinuePending, kServiceRunning, "READY=1"},
      {kServicePaused, kServiceRunning, "READY=1"},
      {kServiceRunning, kServiceStopPending, "STOPPING=1"},
      {kServiceStopPending, kServiceStopped, ""},
      {kServicePaused, kServiceStopped, "STOPPING=1"},
      {kServiceStartPending, kServiceStopped, "STOPPING=1"},
      {kServiceStopped, kServicePaused, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SystemdStateNotification(c.previous, c.current, 1234), c.message)
        << c.previous << " -> " << c.current;
  }
}

TEST(SystemdNotifyTest, StatusIsOneLine) {
  // The literal is split because a hex escape takes in all hex digits after it, and "ff" would
  // become part of \xB6.
  EXPECT_EQ(SystemdStatusNotification("Port erfolgreich ge\xC3\xB6" "ffnet."),
            "STATUS=Port erfolgreich ge\xC3\xB6" "ffnet.");
  EXPECT_EQ(SystemdStatusNotification("Com Port: Zugriff verweigert\r\n"),
            "STATUS=Com Port: Zugriff verweigert  ");
  // If the line break were kept, systemd would read the rest as an assignment of its own and take
  // the service for ready.
  EXPECT_EQ(SystemdStatusNotification("a\nREADY=1"), "STATUS=a READY=1");
}

// Every line of a message has to be allowed, so MAINPID=1 after READY=1 spoils the whole message,
// and a trailing newline fails too. Values count as well: READY=10 is not READY=1, and
// MONOTONIC_USEC needs digits and nothing else.
TEST(SystemdNotifyTest, WhatAServiceMaySayOfItself) {
  const struct {
    const char* message;
    bool service;
  } cases[] = {
      {"READY=1", true},
      {"STOPPING=1", true},
      {"RELOADING=1\nMONOTONIC_USEC=1234", true},
      {"STATUS=Running; fix 48.1 N 11.5 E, 2 s old", true},
      {"STATUS=", true},
      {"", false},
      {"MAINPID=1", false},
      {"READY=1\nMAINPID=1", false},
      {"FDSTORE=1", false},
      {"WATCHDOG_USEC=1", false},
      {"MONOTONIC_USEC=12a", false},
      {"MONOTONIC_USEC=", false},
      {"READY=1\n", false},
      {"READY=10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsServiceNotification(c.message), c.service) << c.message;
}

// A datagram socket of the test's own, named by NOTIFY_SOCKET while it lives.
class NotifySocket {
 public:
  // The name must not be empty and must fit into sun_path. A leading "@" stands for the NUL byte
  // that marks an abstract address.
  explicit NotifySocket(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path, name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // The length covers just the bytes of the name, because in an abstract address trailing zeros
    // would count as part of it. The result is kept for bound(), as a constructor cannot use
    // ASSERT.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
  }

  bool bound() const { return bound_; }

  // Returns one datagram per call, or nullopt after two seconds without one, which keeps silence
  // apart from an empty message.
  std::optional<std::string> Receive() {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, 2000) != 1) return std::nullopt;
    char buffer[4096];
    ssize_t length = recv(fd_, buffer, sizeof buffer, 0);
    if (length < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SystemdNotifyTest, SendsToAPathSocket) {
  TemporaryRoot root;
  NotifySocket listener(root.path() + "/notify");
  ASSERT_TRUE(listener.bound());
  EXPECT_TRUE(SendSystemdNotification("READY=1"));
  EXPECT_EQ(listener.Receive(), "READY=1");
}

TEST(SystemdNotifyTest, SendsToAnAbstractSocket) {
  // Abstract names are not tied to a folder, so the process id keeps test runs at the same time
  // apart.
  std::string name = "@zeltrano-notify-test-" + std::to_string(getpid());
  NotifySocket listener(name);
  ASSERT_TRUE(listener.bound());
  EXPECT_TRUE(SendSystemdNotification("STOPPING=1"));
  EXPECT_EQ(listener.Receive(), "STOPPING=1");
}

TEST(SystemdNotifyTest, SendsNothingWithoutOrWithAnUnusableSocketName) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SendSystemdNotification("READY=1"));
  for (const char* name : {"", "@", "relative/notify", "vsock:2:1234"}) {
    setenv("NOTIFY_SOCKET", name, 1);
    EXPECT_FALSE(SendSystemdNotification("READY=1")) << name;
  }
  TemporaryRoot root;
  // A well-formed path with no socket behind it: here the delivery fails, not the reading of the
  // name.
  setenv("NOTIFY_SOCKET", (root.path() + "/nobody-listens").c_str(), 1);
  EXPECT_FALSE(SendSystemdNotification("READY=1"));
  unsetenv("NOTIFY_SOCKET");
}

// Sends `message` to the abstract socket `name` ("@...").
void SendTo(const std::string& name, const std::string& message) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path, name.size());
  address.sun_path[0] = '\0';
  sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size()));
  close(fd);
}

// The relay passes on, in order, what the service process says of itself,
// and nothing that another process or a message of the launcher's own
// would say; it returns once the process has ended, with its status.
TEST(NotifyRelayTest, ForwardsTheServiceProcesssOwnNotificationsOnly) {
  // Plays systemd's part and receives what the relay passes on.
  NotifySocket systemd("@zeltrano-relay-test-" + std::to_string(getpid()));
  ASSERT_TRUE(systemd.bound());
  NotifyRelay relay;
  ASSERT_TRUE(relay.Open());
  ASSERT_EQ(relay.name()[0], '@');
  // Holds the child back until the test has sent its own message, so that the foreign READY=1
  // reaches the relay first.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t service = fork();
  if (service == 0) {
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(2);
    for (const char* message : {"STATUS=Starting", "MAINPID=1", "READY=1", "STATUS=Running"}) {
      SendTo(relay.name(), message);
    }
    // _exit keeps the forked child from running the destructors and the remaining tests; 3 is the
    // status that the relay has to hand back.
    _exit(3);
  }
  ASSERT_GT(service, 0);
  // The text is one the service may send, so only the sender can be the reason to drop it.
  SendTo(relay.name(), "READY=1");  // not the service process
  ASSERT_EQ(write(go[1], "g", 1), 1);
  EXPECT_EQ(relay.ForwardUntilEnd(service), 3);
  close(go[0]);
  close(go[1]);
  EXPECT_EQ(systemd.Receive(), "STATUS=Starting");
  EXPECT_EQ(systemd.Receive(), "READY=1");
  EXPECT_EQ(systemd.Receive(), "STATUS=Running");
  // Waits out the full two seconds to show that neither MAINPID=1 nor a second READY=1 was
  // forwarded.
  EXPECT_EQ(systemd.Receive(), std::nullopt);
}

}  // namespace
}  // namespace zeltrano
