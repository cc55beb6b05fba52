// A service of the test's own on a private bus: it owns a name and answers
// the method calls sent to it through a function of the test's, on a thread
// of its own, until the object goes.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct DBusConnection;
struct DBusMessage;

namespace siltest {

class FakeBusService {
 public:
  // Returns the reply to send for a call (made with dbus_message_new_*), or
  // null to leave the call unanswered.
  using Answer = std::function<DBusMessage*(DBusMessage* call)>;

  FakeBusService(const std::string& address, const char* name, Answer answer);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  // The name is owned and calls are served.
  bool ready() const { return connection_ != nullptr; }

 private:
  DBusConnection* connection_ = nullptr;
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// polkit's authority: CheckAuthorization grants exactly the actions for which
// allowed(action) is true.
FakeBusService::Answer PolkitAnswer(std::function<bool(const std::string& action)> allowed);

}  // namespace siltest
