// A tray host for the tests: owns org.kde.StatusNotifierWatcher on the session bus, as a desktop
// panel does, and prints one line per item that registers ("registered SENDER SERVICE"), so a
// test can then reach the item and its menu.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus parses this to check argument types and to decide which calls reach onCall and onGet. The
// signatures here must agree with the "(&s)" that onCall unpacks and the variant types that onGet
// returns.
const char* const introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Registered items as strings the array owns. Entries are added by onCall and stay for the life of
// the process.
GPtrArray* items = nullptr;

void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
            const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The & borrows the string from params, so it is not freed here.
    g_variant_get(params, "(&s)", &service);
    std::printf("registered %s %s\n", sender, service);
    std::fflush(stdout);
    // An item may register with an object path or with a bus name. A path is joined to the sender,
    // so ":1.5" and "/Item" give ":1.5/Item"; for a name, just the sender is stored.
    g_ptr_array_add(items, g_strdup_printf("%s%s", sender, service[0] == '/' ? service : ""));
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
  }
  // Both methods get an empty reply, including the host registration, which needs no other work.
  // Without it the caller would wait for its timeout.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The one declared property left is the list of items, so it needs no name check.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) {
    g_variant_builder_add(&b, "s", static_cast<const char*>(g_ptr_array_index(items, i)));
  }
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &err);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!node || !bus) {
    std::fprintf(stderr, "no session bus: %s\n", err ? err->message : "");
    return 1;
  }
  // The object is exported before the name is requested, so a client that reacts to the name
  // appearing finds it ready.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    nullptr, nullptr, &err);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  guint32 result = 0;
  if (reply) g_variant_get(reply, "(u)", &result);
  // 1 means this process is now the primary owner. A failed call leaves result at 0, so it ends
  // here too.
  if (result != 1) {
    std::fprintf(stderr, "could not own the watcher's name\n");
    return 1;
  }
  // Printed once the name is owned, so a test can wait for this line before starting its item.
  std::printf("watching\n");
  std::fflush(stdout);
  // Bus calls are dispatched from this loop. Nothing quits it, so the process runs until it is
  // ended from outside.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
