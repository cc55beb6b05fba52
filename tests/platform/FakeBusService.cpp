/*
 * Runs a small D-Bus service inside the test process. The constructor connects, registers, takes
 * the name and installs a filter, and only when all of that succeeds does it keep the connection
 * and start a thread that dispatches messages. Each method call then goes from that thread through
 * the filter to the test's answer function, and the reply goes back on the same connection. The
 * destructor stops and joins the thread before it closes the connection.
 */
#include "FakeBusService.h"

#include <dbus/dbus.h>

namespace siltest {
namespace {

// Runs on the service's own thread, so the answer function must not share unguarded state with the
// test. Signals and replies are passed on. A call without a reply still counts as handled;
// otherwise libdbus would answer it with its own UnknownMethod error.
DBusHandlerResult Filter(DBusConnection* connection, DBusMessage* message, void* data) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const auto& answer = *static_cast<const FakeBusService::Answer*>(data);
  if (DBusMessage* reply = answer(message)) {
    dbus_connection_send(connection, reply, nullptr);
    // Sending takes its own reference, so the one the answer function created is released here.
    dbus_message_unref(reply);
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace

FakeBusService::FakeBusService(const std::string& address, const char* name, Answer answer)
    : answer_(std::move(answer)) {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  if (c != nullptr) {
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // With DO_NOT_QUEUE a name that is already taken fails at once instead of waiting in line. The
    // filter keeps a pointer to answer_, which is why the object cannot be copied.
    if (dbus_bus_register(c, &error) &&
        dbus_bus_request_name(c, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
        dbus_connection_add_filter(c, Filter, &answer_, nullptr)) {
      connection_ = c;
    } else {
      // A private connection has to be closed before its last reference is dropped.
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
  }
  dbus_error_free(&error);
  if (connection_ == nullptr) return;
  loop_ = std::thread([this] {
    // Each round blocks for at most 20 ms, which bounds how long the destructor waits for stop_ to
    // be noticed. A lost connection ends the loop too.
    while (!stop_.load() && dbus_connection_read_write_dispatch(connection_, 20)) {
    }
  });
}

FakeBusService::~FakeBusService() {
  stop_.store(true);
  if (loop_.joinable()) loop_.join();
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

FakeBusService::Answer PolkitAnswer(std::function<bool(const std::string& action)> allowed) {
  return [allowed](DBusMessage* call) -> DBusMessage* {
    if (!dbus_message_is_method_call(call, "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization"))
      return dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "only CheckAuthorization");
    // (subject, action id, details, flags, cancellation id)
    DBusMessageIter args;
    // Stays empty if the second argument is missing or not a string, and allowed("") then decides.
    // Otherwise the text belongs to the call message and needs no freeing.
    const char* action = "";
    if (dbus_message_iter_init(call, &args) && dbus_message_iter_next(&args) &&
        dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING)
      dbus_message_iter_get_basic(&args, &action);
    // (is authorised, is challenge, details)
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter out, result, details;
    const dbus_bool_t authorised = allowed(action) ? TRUE : FALSE;
    // No challenge means that a refusal is final: the client is not told that authenticating could
    // help.
    const dbus_bool_t challenge = FALSE;
    dbus_message_iter_init_append(reply, &out);
    dbus_message_iter_open_container(&out, DBUS_TYPE_STRUCT, nullptr, &result);
    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &authorised);
    dbus_message_iter_append_basic(&result, DBUS_TYPE_BOOLEAN, &challenge);
    // The empty dictionary is still opened and closed, since the reply's signature (bba{ss})
    // requires it.
    dbus_message_iter_open_container(&result, DBUS_TYPE_ARRAY, "{ss}", &details);
    dbus_message_iter_close_container(&result, &details);
    dbus_message_iter_close_container(&out, &result);
    return reply;
  };
}

}  // namespace siltest
