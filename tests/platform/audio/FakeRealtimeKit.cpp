/*
 * Runs a throwaway D-Bus daemon and answers RealtimeKit calls on it from inside the test process.
 * The bus must be up first, since its address is what the fake service connects to. The service
 * claims its name, registers one handler for its object and then starts a thread that dispatches
 * incoming messages to that handler. The handler judges each request by the limits given at
 * construction and records it under a mutex, because tests read the records from other threads.
 */
#include "tests/platform/audio/FakeRealtimeKit.hpp"

#include <dbus/dbus.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

// Any client may connect (whatever its user), own any name and send anything.
constexpr const char* kConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

std::string configurationFor(const std::string& socket) {
  // The socket path is known only at run time, so it is put in place of the eight characters of
  // the @SOCKET@ mark.
  std::string text = kConfiguration;
  text.replace(text.find("@SOCKET@"), 8, socket);
  return text;
}

// Sending takes libdbus's own reference to the reply, so the one created here is released straight
// after.
void replyError(DBusConnection* connection, DBusMessage* message, const char* name, const std::string& text) {
  DBusMessage* reply = dbus_message_new_error(message, name, text.c_str());
  dbus_connection_send(connection, reply, nullptr);
  dbus_message_unref(reply);
}

}  // namespace

// The daemon stays in the foreground, so the process held in daemon_ is the bus itself. It prints
// its address on standard output, and reading that line doubles as the wait for it to come up: no
// line within 20 seconds, or an empty one, throws.
PrivateSystemBus::PrivateSystemBus() : folder_("system-bus") {
  using namespace std::chrono_literals;
  const auto config = folder_.write("bus.conf", configurationFor((folder_ / "system_bus_socket").string()));
  daemon_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--nosyslog", "--print-address=1"});
  const auto address = daemon_->readLine(20s);
  if (!address || address->empty()) throw std::runtime_error("the private system bus did not start");
  address_ = *address;
}

// Members go in reverse order of declaration, so the daemon is let go before the folder that holds
// its socket and configuration.
PrivateSystemBus::~PrivateSystemBus() = default;

struct FakeRealtimeKit::Bus {
  DBusConnection* connection = nullptr;

  // libdbus wants a plain function, so this is static and gets the kit back from the user data
  // registered with the object path. It runs on the serving thread.
  static DBusHandlerResult handle(DBusConnection* connection, DBusMessage* message, void* self) {
    auto& kit = *static_cast<FakeRealtimeKit*>(self);
    if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* name = nullptr;
      // The two strings point into the message and are not freed here. Unreadable arguments and a
      // foreign interface get the same error.
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                 DBUS_TYPE_INVALID) ||
          std::strcmp(interface, kInterface) != 0) {
        replyError(connection, message, DBUS_ERROR_INVALID_ARGS, "no such interface");
        return DBUS_HANDLER_RESULT_HANDLED;
      }
      DBusMessage* reply = dbus_message_new_method_return(message);
      DBusMessageIter arguments;
      DBusMessageIter value;
      dbus_message_iter_init_append(reply, &arguments);
      // The signature given for the variant must match the type appended to it: int32 here, int64
      // for the time limit below.
      if (std::strcmp(name, "MaxRealtimePriority") == 0) {
        const dbus_int32_t number = kit.maxPriority_;
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_INT32_AS_STRING, &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_INT32, &number);
      } else if (std::strcmp(name, "RTTimeUSecMax") == 0) {
        const dbus_int64_t number = kit.rtTimeUSecMax_;
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_INT64_AS_STRING, &value);
        dbus_message_iter_append_basic(&value, DBUS_TYPE_INT64, &number);
      } else {
        // No variant has been opened on this path, so the half-made reply is simply dropped and an
        // error goes out instead.
        dbus_message_unref(reply);
        replyError(connection, message, DBUS_ERROR_UNKNOWN_PROPERTY, std::string("no property ") + name);
        return DBUS_HANDLER_RESULT_HANDLED;
      }
      dbus_message_iter_close_container(&arguments, &value);
      dbus_connection_send(connection, reply, nullptr);
      dbus_message_unref(reply);
      // Reads that ended in an error returned earlier and are not counted.
      ++kit.propertyReads_;
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(message, kInterface, "MakeThreadRealtime")) {
      Request request;
      dbus_uint64_t thread = 0;
      dbus_uint32_t priority = 0;
      if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &priority,
                                 DBUS_TYPE_INVALID)) {
        replyError(connection, message, DBUS_ERROR_INVALID_ARGS, "expected (tu)");
        return DBUS_HANDLER_RESULT_HANDLED;
      }
      request.thread = thread;
      request.priority = priority;
      // The caller is this process: its limit is read here as the service reads it from /proc.
      rlimit limit{};
      ::getrlimit(RLIMIT_RTTIME, &limit);
      request.rtTimeSoft = limit.rlim_cur;
      request.rtTimeHard = limit.rlim_max;
      // Only the hard limit decides; the soft one is just recorded. With a maximum of 200000, a
      // hard limit of 200000 passes, while 200001 or no limit is refused.
      const bool limited = limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= rlim_t(kit.rtTimeUSecMax_);
      request.granted = !kit.refuseEverything_ && limited && priority <= dbus_uint32_t(kit.maxPriority_);
      {
        // The record is stored before the answer is sent, so a caller that has its answer finds
        // the request in requests(). Refused requests are kept too, with granted false; malformed
        // ones never get here.
        std::lock_guard lock(kit.mutex_);
        kit.requests_.push_back(request);
      }
      if (request.granted) {
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
      } else {
        replyError(connection, message, DBUS_ERROR_ACCESS_DENIED, "Operation not permitted");
      }
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    // Other messages are left to libdbus, which answers an unhandled method call with an error of
    // its own.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
};

FakeRealtimeKit::FakeRealtimeKit(const std::string& busAddress, std::int32_t maxRealtimePriority,
                                 std::int64_t rtTimeUSecMax, bool refuseEverything)
    : maxPriority_(maxRealtimePriority),
      rtTimeUSecMax_(rtTimeUSecMax),
      refuseEverything_(refuseEverything),
      bus_(std::make_unique<Bus>()) {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // A constructor that throws gets no destructor call, so the connection is closed here. The text
  // is copied first because error.message is gone once the error is freed.
  auto fail = [&](const std::string& what) {
    const std::string text = what + (dbus_error_is_set(&error) ? std::string(": ") + error.message : "");
    dbus_error_free(&error);
    if (bus_->connection) {
      dbus_connection_close(bus_->connection);
      dbus_connection_unref(bus_->connection);
    }
    throw std::runtime_error(text);
  };
  // A private connection belongs to this object alone, so it may be closed without touching others
  // in the process.
  bus_->connection = dbus_connection_open_private(busAddress.c_str(), &error);
  if (!bus_->connection) fail("the fake RealtimeKit cannot reach " + busAddress);
  dbus_connection_set_exit_on_disconnect(bus_->connection, false);
  if (!dbus_bus_register(bus_->connection, &error)) fail("the fake RealtimeKit cannot join the bus");
  // Without queueing, a name that already has an owner makes this fail at once instead of leaving
  // the fake waiting behind it.
  if (dbus_bus_request_name(bus_->connection, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    fail("the fake RealtimeKit cannot own its name");
  }
  static const DBusObjectPathVTable table = {nullptr, &Bus::handle, nullptr, nullptr, nullptr, nullptr};
  if (!dbus_connection_try_register_object_path(bus_->connection, kObject, &table, this, &error)) {
    fail("the fake RealtimeKit cannot serve its object");
  }
  // Started last, when all that the handler reads is in place. Each dispatch waits at most 20 ms
  // for traffic, so stop_ is noticed soon even on a quiet bus; a lost connection ends the loop as
  // well.
  serving_ = std::thread([this] {
    while (!stop_.load() && dbus_connection_read_write_dispatch(bus_->connection, 20)) {
    }
  });
}

FakeRealtimeKit::~FakeRealtimeKit() {
  stop_ = true;
  // The thread must be finished before the connection it dispatches on is closed.
  if (serving_.joinable()) serving_.join();
  dbus_connection_close(bus_->connection);
  dbus_connection_unref(bus_->connection);
}

// Returns a copy made under the lock, so the caller can walk it while new requests arrive.
std::vector<FakeRealtimeKit::Request> FakeRealtimeKit::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace testsupport
