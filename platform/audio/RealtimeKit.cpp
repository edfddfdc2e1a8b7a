/*
 * Talks to the RealtimeKit service over a private system bus connection that lives as long as the
 * client object. The constructor opens the connection and registers on it, and the calls that
 * follow depend on both steps. A request builds a message, sends it and blocks until a reply, an
 * error or the timeout; the property getters share one path that unwraps the number from the
 * reply. Failures detected here leave as RealtimeKitError, while small owners release messages,
 * error texts and the connection on normal and throwing paths alike.
 */
#include "platform/audio/RealtimeKit.hpp"

#include <dbus/dbus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace platform::audio {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";
constexpr const char* kStandardSystemBus = "unix:path=/run/dbus/system_bus_socket";

// A DBusError freed on every path.
struct BusError {
  BusError() { dbus_error_init(&error); }
  ~BusError() { dbus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  bool set() const { return dbus_error_is_set(&error); }
  // Gives "name: message", just the name when there is no message, and an empty text when no error
  // was recorded, since dbus_error_init() leaves both pointers null.
  std::string text() const {
    return std::string(error.name ? error.name : "") + (error.message ? std::string(": ") + error.message : "");
  }
  DBusError error;
};

// Owns one reference to a message. Null is allowed, because both creating a message and waiting
// for a reply can yield it; callers test `message` before use.
struct Message {
  explicit Message(DBusMessage* message) : message(message) {}
  ~Message() {
    if (message) dbus_message_unref(message);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  DBusMessage* message;
};

// `Number` must have exactly the width of the value's D-Bus type: libdbus writes that many bytes
// through the pointer, so a narrower type would be overrun.
template <typename Number>
Number basicValue(DBusMessageIter& value) {
  Number number{};
  dbus_message_iter_get_basic(&value, &number);
  return number;
}

// The address the bus library itself would use, read afresh on every connection (the library
// keeps the first one it read for the life of the process).
std::string systemBusAddress() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address && *address ? address : kStandardSystemBus;
}

}  // namespace

struct RealtimeKit::Connection {
  DBusConnection* bus = nullptr;
  ~Connection() {
    // A private connection has to be closed explicitly before its last reference is dropped. `bus`
    // is null when opening failed.
    if (bus) {
      dbus_connection_close(bus);
      dbus_connection_unref(bus);
    }
  }
};

RealtimeKit::RealtimeKit(std::chrono::milliseconds timeout)
    : connection_(std::make_unique<Connection>()), timeout_(timeout) {
  dbus_threads_init_default();
  const std::string address = systemBusAddress();
  BusError error;
  // Private, so that closing it later cannot cut off other users of libdbus in this process. If a
  // later step here throws, connection_ is already built and its destructor closes the bus.
  connection_->bus = dbus_connection_open_private(address.c_str(), &error.error);
  if (!connection_->bus) throw RealtimeKitError("no system bus at " + address + " (" + error.text() + ")");
  // Losing the bus should surface as a failed call, not end the whole process.
  dbus_connection_set_exit_on_disconnect(connection_->bus, false);
  // A connection opened by address has not yet introduced itself; the bus accepts no method calls
  // from it until this registration has succeeded.
  if (!dbus_bus_register(connection_->bus, &error.error)) {
    throw RealtimeKitError("the system bus at " + address + " refused this client (" + error.text() + ")");
  }
}

RealtimeKit::~RealtimeKit() = default;

std::int64_t RealtimeKit::integerProperty(const char* name) {
  Message call(dbus_message_new_method_call(kService, kObject, "org.freedesktop.DBus.Properties", "Get"));
  if (!call.message) throw RealtimeKitError("out of memory asking RealtimeKit for " + std::string(name));
  const char* interface = kInterface;
  // libdbus takes the address of each value, for a string the address of the char pointer, which
  // is why the constant is first copied into a local variable.
  dbus_message_append_args(call.message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  BusError error;
  // An error reply from the service also comes back as null with `error` filled in, so the one
  // check below covers refusal, timeout and a missing service.
  Message reply(dbus_connection_send_with_reply_and_block(connection_->bus, call.message,
                                                          static_cast<int>(timeout_.count()), &error.error));
  if (!reply.message) throw RealtimeKitError("RealtimeKit gave no " + std::string(name) + " (" + error.text() + ")");

  DBusMessageIter arguments;
  DBusMessageIter value;
  // Get wraps its answer in a variant, so the number sits one level down and needs a second
  // iterator.
  if (!dbus_message_iter_init(reply.message, &arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
    throw RealtimeKitError("RealtimeKit's " + std::string(name) + " is no property value");
  }
  dbus_message_iter_recurse(&arguments, &value);
  // The service declares these as 32-bit or 64-bit integers depending on its version.
  switch (dbus_message_iter_get_arg_type(&value)) {
    case DBUS_TYPE_INT32: return basicValue<dbus_int32_t>(value);
    case DBUS_TYPE_UINT32: return basicValue<dbus_uint32_t>(value);
    case DBUS_TYPE_INT64: return basicValue<dbus_int64_t>(value);
    case DBUS_TYPE_UINT64:
      // Clamped before the cast: 9223372036854775808 would turn negative, and instead becomes
      // INT64_MAX, 9223372036854775807.
      return static_cast<std::int64_t>(std::min<dbus_uint64_t>(basicValue<dbus_uint64_t>(value), INT64_MAX));
    default: throw RealtimeKitError("RealtimeKit's " + std::string(name) + " is not a number");
  }
}

std::int64_t RealtimeKit::maxRealtimePriority() { return integerProperty("MaxRealtimePriority"); }

std::int64_t RealtimeKit::rtTimeUSecMax() { return integerProperty("RTTimeUSecMax"); }

void RealtimeKit::makeThreadRealtime(std::uint64_t thread, std::uint32_t priority) {
  Message call(dbus_message_new_method_call(kService, kObject, kInterface, "MakeThreadRealtime"));
  if (!call.message) throw RealtimeKitError("out of memory asking RealtimeKit for a realtime thread");
  // The argument list is variadic and read through pointers, so these locals must have exactly the
  // 64-bit and 32-bit types named in the call.
  dbus_uint64_t threadId = thread;
  dbus_uint32_t wanted = priority;
  dbus_message_append_args(call.message, DBUS_TYPE_UINT64, &threadId, DBUS_TYPE_UINT32, &wanted, DBUS_TYPE_INVALID);
  BusError error;
  Message reply(dbus_connection_send_with_reply_and_block(connection_->bus, call.message,
                                                          static_cast<int>(timeout_.count()), &error.error));
  if (!reply.message) throw RealtimeKitError("RealtimeKit refused (" + error.text() + ")");
}

}  // namespace platform::audio
