#include "RealtimeKit.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kObject[] = "/org/freedesktop/RealtimeKit1";
// libdbus's own default for the system bus on Debian.
constexpr char kSystemBusDefault[] = "unix:path=/var/run/dbus/system_bus_socket";

const char* SystemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address != nullptr && *address != '\0' ? address : kSystemBusDefault;
}

BusResult Classify(const DBusError& error) {
  const char* name = error.name != nullptr ? error.name : "";
  if (std::strcmp(name, DBUS_ERROR_NO_REPLY) == 0 || std::strcmp(name, DBUS_ERROR_TIMEOUT) == 0 ||
      std::strcmp(name, DBUS_ERROR_TIMED_OUT) == 0)
    return BusResult::kNoAnswer;
  if (std::strcmp(name, DBUS_ERROR_DISCONNECTED) == 0 || std::strcmp(name, DBUS_ERROR_NO_SERVER) == 0 ||
      std::strcmp(name, DBUS_ERROR_NO_NETWORK) == 0 || std::strcmp(name, DBUS_ERROR_FILE_NOT_FOUND) == 0 ||
      std::strcmp(name, DBUS_ERROR_IO_ERROR) == 0)
    return BusResult::kUnreachable;
  return BusResult::kRefused;
}

// Owns a message or a reply.
struct Message {
  DBusMessage* m = nullptr;
  ~Message() {
    if (m != nullptr) dbus_message_unref(m);
  }
};

struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
};

}  // namespace

RealtimeKit::RealtimeKit(Clock::time_point deadline) : deadline_(deadline) {
  // The host's signal handling is its own: libdbus would otherwise set
  // SIGPIPE to be ignored when it makes a connection (it sends with
  // MSG_NOSIGNAL, so it needs no such help).
  dbus_connection_set_change_sigpipe(FALSE);
  Error error;
  connection_ = dbus_connection_open_private(SystemBusAddress(), &error.e);
  if (connection_ == nullptr) return;
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  // Authentication first, in steps of our own: a call sent before it ends
  // makes libdbus flush the call with no time limit at all.
  while (!dbus_connection_get_is_authenticated(connection_)) {
    const int ms = remainingMs();
    if (ms <= 0) {
      connected_ = BusResult::kNoAnswer;
      return;
    }
    if (!dbus_connection_read_write(connection_, ms)) return;  // disconnected: refused or gone
  }
  // The bus's Hello, as dbus_bus_register says it, but within the deadline
  // (libdbus would wait its default 25 s).
  Message hello{
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello")};
  if (hello.m == nullptr) {
    connected_ = BusResult::kRefused;
    return;
  }
  const int ms = remainingMs();
  if (ms <= 0) {
    connected_ = BusResult::kNoAnswer;
    return;
  }
  Message reply{dbus_connection_send_with_reply_and_block(connection_, hello.m, ms, &error.e)};
  if (reply.m == nullptr) {
    connected_ = Classify(error.e);
    return;
  }
  const char* name = nullptr;
  if (!dbus_message_get_args(reply.m, &error.e, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
      !dbus_bus_set_unique_name(connection_, name)) {
    connected_ = BusResult::kRefused;
    return;
  }
  connected_ = BusResult::kDone;
}

RealtimeKit::~RealtimeKit() {
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

int RealtimeKit::remainingMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

namespace {

// Sends the call and waits for its reply within ms.
BusResult Call(DBusConnection* connection, int ms, DBusMessage* call, Message* reply) {
  if (call == nullptr) return BusResult::kRefused;
  if (ms <= 0) return BusResult::kNoAnswer;
  Error error;
  reply->m = dbus_connection_send_with_reply_and_block(connection, call, ms, &error.e);
  return reply->m != nullptr ? BusResult::kDone : Classify(error.e);
}

}  // namespace

BusResult RealtimeKit::property(const char* name, int64_t* value) {
  if (connected_ != BusResult::kDone) return connected_;
  Message call{dbus_message_new_method_call(kService, kObject, DBUS_INTERFACE_PROPERTIES, "Get")};
  const char* interface = kService;
  if (call.m == nullptr || !dbus_message_append_args(call.m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                                     &name, DBUS_TYPE_INVALID))
    return BusResult::kRefused;
  Message reply;
  const BusResult sent = Call(connection_, remainingMs(), call.m, &reply);
  if (sent != BusResult::kDone) return sent;
  DBusMessageIter iter;
  DBusMessageIter variant;
  if (!dbus_message_iter_init(reply.m, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
    return BusResult::kRefused;
  dbus_message_iter_recurse(&iter, &variant);
  // RTTimeUSecMax is a 64-bit integer, the priority and nice limits 32-bit.
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      *value = v;
      return BusResult::kDone;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      *value = v;
      return BusResult::kDone;
    }
    default:
      return BusResult::kRefused;
  }
}

BusResult RealtimeKit::callForThread(const char* method, pid_t tid, int levelType, const void* level) {
  if (connected_ != BusResult::kDone) return connected_;
  Message call{dbus_message_new_method_call(kService, kObject, kService, method)};
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  if (call.m == nullptr ||
      !dbus_message_append_args(call.m, DBUS_TYPE_UINT64, &thread, levelType, level, DBUS_TYPE_INVALID))
    return BusResult::kRefused;
  Message reply;
  return Call(connection_, remainingMs(), call.m, &reply);
}

BusResult RealtimeKit::makeThreadRealtime(pid_t tid, uint32_t priority) {
  const dbus_uint32_t level = priority;
  return callForThread("MakeThreadRealtime", tid, DBUS_TYPE_UINT32, &level);
}

BusResult RealtimeKit::makeThreadHighPriority(pid_t tid, int32_t niceLevel) {
  const dbus_int32_t level = niceLevel;
  return callForThread("MakeThreadHighPriority", tid, DBUS_TYPE_INT32, &level);
}

}  // namespace platform
