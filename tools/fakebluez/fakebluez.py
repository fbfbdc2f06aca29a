#!/usr/bin/python3
"""A stand-in for bluetoothd, for tests and for trying the receiver without hardware.

It owns org.bluez on a private system-type bus and offers what Qt Bluetooth's BlueZ
D-Bus backend uses: one adapter (/org/bluez/hci0), devices below it, and for each
connected device a GATT tree with the measuring tool's service 0xFEFE, its notifying
characteristic 0xF001 and that characteristic's 0x2902 descriptor. Where a client could
tell the difference it answers as BlueZ 5.64 does (error names, the order of property
changes, per-client discovery and notification sessions, cached devices without RSSI).

A control interface for tests lives on a connection of its own, which owns
org.quellix.FakeBluez (interface org.quellix.FakeBluez1 at /org/quellix/fake, see Control
below), so that it stays reachable while "BlueZ" is stopped and started again.

Usage:
  fakebluez.py --bus-dir DIR [--device ADDRESS,NAME[,key=value...]]...
      starts a private dbus-daemon with its socket DIR/bus, serves on it, prints
      "READY <bus address>" on stdout once org.bluez is owned and writes the address
      to DIR/address. Ends (and ends the bus) on SIGTERM/SIGINT, or when the process
      that started it dies.
  fakebluez.py --address ADDRESS [--device ...]
      serves on an existing bus.
  fakebluez.py console --address ADDRESS --tool KEY=BT-ADDRESS... [--watch-pid PID]
      reads lines such as "m 12.34" from the terminal and makes the tool send that
      reading as a measurement frame.
  fakebluez.py encode READING [in]
      prints that frame as hex.

Needs Debian's python3-dbus and python3-gi (they exist only for /usr/bin/python3).
"""

import argparse
import ctypes
import os
import random
import re
import select
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
INTROSPECT = "org.freedesktop.DBus.Introspectable"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
GATT_SERVICE = "org.bluez.GattService1"
GATT_CHRC = "org.bluez.GattCharacteristic1"
GATT_DESC = "org.bluez.GattDescriptor1"
AGENT_MANAGER = "org.bluez.AgentManager1"
PROFILE_MANAGER = "org.bluez.ProfileManager1"
BATTERY = "org.bluez.Battery1"
CONTROL_NAME = "org.quellix.FakeBluez"
CONTROL = "org.quellix.FakeBluez1"
CONTROL_PATH = "/org/quellix/fake"
ADAPTER_PATH = "/org/bluez/hci0"

BASE_UUID_TAIL = "-0000-1000-8000-00805f9b34fb"
TOOL_SERVICE_128_OFF_BASE = "0000fefe-5ec0-4a11-9c1e-7a11b0a7d001"

PR_SET_PDEATHSIG = 1

# Timings in milliseconds. BlueZ's own values where they matter for behaviour
# (temporary devices live 30 s, an LE connect to an absent device gives up after 20 s);
# the link steps are kept short since only their order is visible to a client.
DEFAULT_TIMINGS = {
    "first_seen_ms": 100,         # scan start until a device in range is heard
    "rssi_interval_ms": 1000,     # RSSI re-reports while discovering
    "connect_ms": 20,             # each step of a connect
    "disconnect_ms": 20,          # Disconnect() until the link is down
    "temporary_timeout_ms": 30000,  # unknown device kept after discovery ends
    "absent_connect_timeout_ms": 20000,  # Connect() to a device out of range
}


def uuid128(short_or_full):
    text = str(short_or_full).lower()
    if re.fullmatch(r"[0-9a-f]{4}", text):
        return "0000" + text + BASE_UUID_TAIL
    if re.fullmatch(r"[0-9a-f]{8}", text):
        return text + BASE_UUID_TAIL
    return text


def uuid_short(full):
    """Short form for the call log: 4 hex digits on the Bluetooth base UUID, else full."""
    full = str(full).lower()
    if full.startswith("0000") and full.endswith(BASE_UUID_TAIL):
        return full[4:8]
    return full


def bluez_error(name, message):
    return dbus.exceptions.DBusException(message, name="org.bluez.Error." + name)


def invalid_args(message):
    return dbus.exceptions.DBusException(
        message, name="org.freedesktop.DBus.Error.InvalidArgs")


def hexbytes(value):
    return bytes(int(b) for b in value).hex()


def ay(data=b""):
    return dbus.Array([dbus.Byte(b) for b in bytes(data)], signature="y")


def astr(items):
    return dbus.Array([dbus.String(s) for s in items], signature="s")


def sv(d=None):
    return dbus.Dictionary(d or {}, signature="sv")


# GATT layouts. Each entry: (service uuid, primary, [(chrc uuid, flags, value,
# [descriptor uuids])]). Paths follow BlueZ's handle-based names (service000a/char000b/
# desc000d); Qt relies on a descriptor's path starting with its characteristic's path.
GENERIC_ATTRIBUTE = ("1801", True, [("2a05", ["indicate"], b"", ["2902"])])
LAYOUTS = {
    "full": [GENERIC_ATTRIBUTE,
             ("fefe", True, [("f001", ["notify"], b"", ["2902"])])],
    "no_service": [GENERIC_ATTRIBUTE,
                   ("180a", True, [("2a29", ["read"], b"Quellix", [])])],
    "no_tx": [GENERIC_ATTRIBUTE,
              ("fefe", True, [("f002", ["write-without-response", "write"], b"", [])])],
    "no_cccd": [GENERIC_ATTRIBUTE,
                ("fefe", True, [("f001", ["notify"], b"", [])])],
    "uuid128": [GENERIC_ATTRIBUTE,
                (TOOL_SERVICE_128_OFF_BASE, True, [("f001", ["notify"], b"", ["2902"])])],
    # A tool service with a second characteristic that notifies (a status, say).
    "two_notify": [GENERIC_ATTRIBUTE,
                   ("fefe", True, [("f001", ["notify"], b"", ["2902"]),
                                   ("f002", ["read", "notify"], b"", ["2902"])])],
}
CONNECT_BEHAVIOURS = ("ok", "refuse", "hang")
DUAL_MODE_CLASS = 0x5A020C


class BusObject(dbus.service.Object):
    """An exported object with BlueZ-style properties (exact D-Bus types)."""

    def __init__(self, fake, path, interfaces):
        self.fake = fake
        self.path = path
        self.props = interfaces   # interface name -> {property: dbus value}
        self.exported = False
        dbus.service.Object.__init__(self)

    def export(self):
        if not self.exported and self.fake.running:
            self.add_to_connection(self.fake.bus, self.path)
            self.exported = True
            self.fake.root.InterfacesAdded(dbus.ObjectPath(self.path), self.managed())

    def unexport(self):
        if self.exported:
            self.exported = False
            self.remove_from_connection()
            names = list(self.props.keys()) + [PROPS, INTROSPECT]
            self.fake.root.InterfacesRemoved(dbus.ObjectPath(self.path), astr(names))

    def managed(self):
        result = dbus.Dictionary({}, signature="sa{sv}")
        for iface, values in self.props.items():
            result[iface] = sv(values)
        result[INTROSPECT] = sv()
        result[PROPS] = sv()
        return result

    def set_props(self, iface, changes, force=False):
        """Stores changes; emits PropertiesChanged with those that differ (or all if forced)."""
        current = self.props[iface]
        changed = sv()
        for key, value in changes.items():
            if force or key not in current or current[key] != value:
                changed[key] = value
            current[key] = value
        if changed and self.exported:
            self.PropertiesChanged(iface, changed, astr([]))

    def drop_props(self, iface, keys):
        """Removes properties; BlueZ reports them as invalidated."""
        gone = [k for k in keys if k in self.props[iface]]
        for k in gone:
            del self.props[iface][k]
        if gone and self.exported:
            self.PropertiesChanged(iface, sv(), astr(gone))

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface not in self.props:
            raise invalid_args("No such interface '%s'" % iface)
        if name not in self.props[iface]:
            raise invalid_args("No such property '%s'" % name)
        return self.props[iface][name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface not in self.props:
            raise invalid_args("No such interface '%s'" % iface)
        return sv(self.props[iface])

    @dbus.service.method(PROPS, in_signature="ssv", out_signature="",
                         sender_keyword="sender")
    def Set(self, iface, name, value, sender=None):
        if iface not in self.props:
            raise invalid_args("No such interface '%s'" % iface)
        if name not in self.props[iface]:
            raise invalid_args("No such property '%s'" % name)
        self.set_property(iface, name, value, sender)

    def set_property(self, iface, name, value, sender):
        raise invalid_args("Property '%s' is not writable" % name)

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


class Root(dbus.service.Object):
    def __init__(self, fake):
        self.fake = fake
        dbus.service.Object.__init__(self, fake.bus, "/")

    @dbus.service.method(OM, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        result = dbus.Dictionary({}, signature="oa{sa{sv}}")
        for obj in self.fake.all_objects():
            if obj.exported:
                result[dbus.ObjectPath(obj.path)] = obj.managed()
        return result

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class Manager(BusObject):
    """/org/bluez: agent and profile managers, accepted and otherwise ignored."""

    def __init__(self, fake):
        BusObject.__init__(self, fake, "/org/bluez", {AGENT_MANAGER: {}, PROFILE_MANAGER: {}})

    @dbus.service.method(AGENT_MANAGER, in_signature="os", out_signature="")
    def RegisterAgent(self, agent, capability):
        pass

    @dbus.service.method(AGENT_MANAGER, in_signature="o", out_signature="")
    def UnregisterAgent(self, agent):
        pass

    @dbus.service.method(AGENT_MANAGER, in_signature="o", out_signature="")
    def RequestDefaultAgent(self, agent):
        pass

    @dbus.service.method(PROFILE_MANAGER, in_signature="osa{sv}", out_signature="")
    def RegisterProfile(self, profile, uuid, options):
        pass

    @dbus.service.method(PROFILE_MANAGER, in_signature="o", out_signature="")
    def UnregisterProfile(self, profile):
        pass


class Adapter(BusObject):
    def __init__(self, fake):
        BusObject.__init__(self, fake, ADAPTER_PATH, {ADAPTER: {
            "Address": dbus.String("00:1A:7D:DA:71:13"),
            "AddressType": dbus.String("public"),
            "Name": dbus.String("quellix-bench"),
            "Alias": dbus.String("quellix-bench"),
            "Class": dbus.UInt32(0x6C010C),
            "Powered": dbus.Boolean(True),
            "Discoverable": dbus.Boolean(False),
            "DiscoverableTimeout": dbus.UInt32(180),
            "Pairable": dbus.Boolean(True),
            "PairableTimeout": dbus.UInt32(0),
            "Discovering": dbus.Boolean(False),
            "UUIDs": astr([uuid128("1800"), uuid128("1801")]),
            "Modalias": dbus.String("usb:v1D6Bp0246d0540"),
            "Roles": astr(["central", "peripheral"]),
        }})
        self.filters = {}     # sender -> discovery filter (dict)
        self.sessions = set()  # senders with a discovery session

    @property
    def powered(self):
        return bool(self.props[ADAPTER]["Powered"])

    @property
    def discovering(self):
        return bool(self.props[ADAPTER]["Discovering"])

    @dbus.service.method(ADAPTER, in_signature="a{sv}", out_signature="",
                         sender_keyword="sender")
    def SetDiscoveryFilter(self, properties, sender=None):
        shown = ",".join("%s=%s" % (k, ("|".join(str(x) for x in v)
                                         if isinstance(v, (list, dbus.Array)) else v))
                         for k, v in sorted(properties.items()))
        self.fake.log("SetDiscoveryFilter" + (" " + shown if shown else ""))
        if not self.powered:
            raise bluez_error("NotReady", "Resource Not Ready")
        allowed = {"UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData",
                   "Discoverable", "Pattern"}
        for key in properties:
            if key not in allowed:
                raise bluez_error("InvalidArguments", "Invalid Arguments in method call")
        transport = str(properties.get("Transport", "auto"))
        if transport not in ("auto", "bredr", "le"):
            raise bluez_error("InvalidArguments", "Invalid Arguments in method call")
        if "RSSI" in properties and "Pathloss" in properties:
            raise bluez_error("InvalidArguments", "Invalid Arguments in method call")
        if not properties:
            self.filters.pop(sender, None)
        else:
            self.filters[sender] = {
                "Transport": transport,
                "UUIDs": [uuid128(u) for u in properties.get("UUIDs", [])],
                "RSSI": int(properties["RSSI"]) if "RSSI" in properties else None,
            }
        self.fake.watch_client(sender)

    # BlueZ sends the reply and then, in the same step, the Discovering change, so a
    # client reading Discovering right after the reply already sees the new value
    # (Qt's discovery manager relies on that).
    @dbus.service.method(ADAPTER, in_signature="", out_signature="",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def StartDiscovery(self, sender=None, reply=None, error=None):
        self.fake.log("StartDiscovery")
        if not self.powered:
            error(bluez_error("NotReady", "Resource Not Ready"))
        elif sender in self.sessions:
            error(bluez_error("InProgress", "Operation already in progress"))
        else:
            self.sessions.add(sender)
            self.fake.watch_client(sender)
            reply()
            self.fake.update_discovery()

    @dbus.service.method(ADAPTER, in_signature="", out_signature="",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def StopDiscovery(self, sender=None, reply=None, error=None):
        self.fake.log("StopDiscovery")
        if not self.powered:
            error(bluez_error("NotReady", "Resource Not Ready"))
        elif sender not in self.sessions:
            error(bluez_error("Failed", "No discovery started"))
        else:
            self.sessions.discard(sender)
            self.filters.pop(sender, None)
            reply()
            self.fake.update_discovery()

    @dbus.service.method(ADAPTER, in_signature="o", out_signature="")
    def RemoveDevice(self, path):
        dev = self.fake.device_by_path(str(path))
        self.fake.log("RemoveDevice " + (dev.address if dev else str(path)))
        if dev is None or not dev.exported:
            raise bluez_error("DoesNotExist", "Does Not Exist")
        dev.drop_link()
        dev.forget()

    @dbus.service.method(ADAPTER, in_signature="", out_signature="as")
    def GetDiscoveryFilters(self):
        return astr(["UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData",
                     "Discoverable", "Pattern"])

    def set_property(self, iface, name, value, sender):
        if name == "Powered":
            self.fake.log("Set Powered " + ("true" if value else "false"))
            self.fake.set_powered(bool(value))
        elif name in ("Alias", "Discoverable", "Pairable", "DiscoverableTimeout",
                      "PairableTimeout"):
            self.set_props(ADAPTER, {name: value})
        else:
            raise invalid_args("Property '%s' is not writable" % name)

    def accepts(self, device):
        """Whether the merged discovery filters of all sessions let the device through."""
        if not self.sessions:
            return False
        for sender in self.sessions:
            flt = self.filters.get(sender)
            if flt is None:
                return True
            if flt["Transport"] == "bredr" and device.le_only:
                continue
            if flt["Transport"] == "le" and device.classic_only:
                continue
            if flt["UUIDs"] and not set(flt["UUIDs"]) & set(device.uuids):
                continue
            if flt["RSSI"] is not None and device.rssi < flt["RSSI"]:
                continue
            return True
        return False


class GattObject(BusObject):
    def __init__(self, device, path, iface, values):
        BusObject.__init__(self, device.fake, path, {iface: values})
        self.device = device


class GattService(GattObject):
    def __init__(self, device, path, uuid, primary):
        GattObject.__init__(self, device, path, GATT_SERVICE, {
            "UUID": dbus.String(uuid),
            "Device": dbus.ObjectPath(device.path),
            "Primary": dbus.Boolean(primary),
            "Includes": dbus.Array([], signature="o"),
        })


class GattCharacteristic(GattObject):
    def __init__(self, device, path, service, uuid, flags, value):
        GattObject.__init__(self, device, path, GATT_CHRC, {
            "UUID": dbus.String(uuid),
            "Service": dbus.ObjectPath(service.path),
            "Value": ay(value),
            "Notifying": dbus.Boolean(False),
            "Flags": astr(flags),
            "MTU": dbus.UInt16(23),
        })
        self.uuid = uuid
        self.flags = list(flags)
        self.notify_clients = set()

    @property
    def notifying(self):
        return bool(self.notify_clients)

    def tag(self):
        return "%s %s" % (self.device.address, uuid_short(self.uuid))

    @dbus.service.method(GATT_CHRC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.fake.log("ReadValue " + self.tag())
        if "read" not in self.flags:
            raise bluez_error("NotPermitted", "Read not permitted")
        return self.props[GATT_CHRC]["Value"]

    @dbus.service.method(GATT_CHRC, in_signature="aya{sv}", out_signature="")
    def WriteValue(self, value, options):
        self.fake.log("WriteValue %s %s" % (self.tag(), hexbytes(value)))
        # Value is BlueZ's cache of what was read or notified; a write leaves it alone.
        if not {"write", "write-without-response"} & set(self.flags):
            raise bluez_error("NotPermitted", "Write not permitted")

    @dbus.service.method(GATT_CHRC, in_signature="", out_signature="",
                         sender_keyword="sender")
    def StartNotify(self, sender=None):
        self.fake.log("StartNotify " + self.tag())
        if not {"notify", "indicate"} & set(self.flags):
            raise bluez_error("NotSupported", "Operation is not supported")
        if sender in self.notify_clients:
            return  # each client has at most one session; a repeat succeeds
        self.notify_clients.add(sender)
        self.fake.watch_client(sender)
        self.update_notifying()

    @dbus.service.method(GATT_CHRC, in_signature="", out_signature="",
                         sender_keyword="sender")
    def StopNotify(self, sender=None):
        self.fake.log("StopNotify " + self.tag())
        if sender not in self.notify_clients:
            raise bluez_error("Failed", "No notify session started")
        self.notify_clients.discard(sender)
        self.update_notifying()

    def update_notifying(self):
        if self.exported:
            self.set_props(GATT_CHRC, {"Notifying": dbus.Boolean(self.notifying)})

    def client_gone(self, name):
        if name in self.notify_clients:
            self.notify_clients.discard(name)
            self.update_notifying()

    def notify(self, data):
        """The tool sends a notification: BlueZ stores it as Value and reports every one,
        equal values included."""
        self.set_props(GATT_CHRC, {"Value": ay(data)}, force=True)


class GattDescriptor(GattObject):
    def __init__(self, device, path, chrc, uuid):
        GattObject.__init__(self, device, path, GATT_DESC, {
            "UUID": dbus.String(uuid),
            "Characteristic": dbus.ObjectPath(chrc.path),
            "Value": ay(),
            "Flags": astr(["read", "write"] if uuid == uuid128("2902") else ["read"]),
        })
        self.uuid = uuid
        self.chrc = chrc

    def tag(self):
        return "%s %s" % (self.device.address, uuid_short(self.uuid))

    @dbus.service.method(GATT_DESC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.fake.log("ReadValue " + self.tag())
        if self.uuid == uuid128("2902"):
            value = ay(b"\x01\x00" if self.chrc.notifying else b"\x00\x00")
        else:
            value = self.props[GATT_DESC]["Value"]
        self.set_props(GATT_DESC, {"Value": value})
        return value

    @dbus.service.method(GATT_DESC, in_signature="aya{sv}", out_signature="")
    def WriteValue(self, value, options):
        self.fake.log("WriteValue %s %s" % (self.tag(), hexbytes(value)))
        # BlueZ keeps the configuration descriptor to itself: StartNotify/StopNotify.
        if self.uuid == uuid128("2902"):
            raise bluez_error("NotPermitted", "Write not permitted")


class Device(BusObject):
    def __init__(self, fake, address, name, options):
        address = address.upper()
        path = ADAPTER_PATH + "/dev_" + address.replace(":", "_")
        mode = str(options.get("mode", "le"))
        if mode not in ("le", "dual", "classic"):
            raise invalid_args("mode must be le, dual or classic")
        layout = str(options.get("layout", "full"))
        if layout not in LAYOUTS:
            raise invalid_args("unknown layout '%s'" % layout)
        behaviour = str(options.get("connect", "ok"))
        if behaviour not in CONNECT_BEHAVIOURS:
            raise invalid_args("unknown connect behaviour '%s'" % behaviour)
        if "uuids" in options:
            uuids = [uuid128(u) for u in options["uuids"]]
        elif mode == "le":
            uuids = [uuid128("fefe")]
        elif mode == "dual":
            # A 16-bit UUID u with (u & 0x1800) == 0x1800 is what marks dual mode for Qt.
            uuids = [uuid128("1800"), uuid128("fefe")]
        else:
            uuids = [uuid128("110a")]
        values = {
            "Address": dbus.String(address),
            "AddressType": dbus.String("public"),
            # BlueZ falls back to the address with dashes when a device has no name.
            "Alias": dbus.String(name if name else address.replace(":", "-")),
            "Adapter": dbus.ObjectPath(ADAPTER_PATH),
            "Paired": dbus.Boolean(False),
            "Trusted": dbus.Boolean(False),
            "Blocked": dbus.Boolean(False),
            "LegacyPairing": dbus.Boolean(False),
            "Connected": dbus.Boolean(False),
            "ServicesResolved": dbus.Boolean(False),
            "UUIDs": astr(uuids),
        }
        if name:
            values["Name"] = dbus.String(name)
        if "alias" in options:  # a test-only override; BlueZ never reports an empty Alias
            values["Alias"] = dbus.String(str(options["alias"]))
        if mode != "le":
            values["Class"] = dbus.UInt32(int(options.get("class", DUAL_MODE_CLASS)))
        BusObject.__init__(self, fake, path, {DEVICE: values})
        self.name = name
        self.options = dict(options)
        # Battery Service level in percent; BlueZ shows it as org.bluez.Battery1 on the
        # device while linked (and hides the GATT service itself). None: no Battery Service.
        self.battery = int(options["battery"]) if "battery" in options else None
        self.address = address
        self.mode = mode
        self.uuids = uuids
        self.layout = layout
        self.behaviour = behaviour
        self.in_range = bool(options.get("in_range", True))
        self.known = bool(options.get("known", True))
        self.rssi = 0            # last RSSI reported; each report differs from it
        self.gatt = []           # exported GATT objects, in tree order
        self.pending_connect = None  # (reply, error) of an unanswered Connect
        self.pending_disconnects = []
        self.connect_timer = 0
        self.link_timer = 0
        self.temporary_timer = 0

    def cancel_timers(self):
        for name in ("connect_timer", "link_timer", "temporary_timer"):
            source = getattr(self, name)
            if source:
                GLib.source_remove(source)
                setattr(self, name, 0)

    def show_battery(self):
        if self.battery is None or BATTERY in self.props:
            return
        self.props[BATTERY] = {"Percentage": dbus.Byte(self.battery)}
        if self.exported:
            self.fake.root.InterfacesAdded(dbus.ObjectPath(self.path),
                                           dbus.Dictionary({BATTERY: sv(self.props[BATTERY])},
                                                           signature="sa{sv}"))

    def hide_battery(self):
        if self.props.pop(BATTERY, None) is not None and self.exported:
            self.fake.root.InterfacesRemoved(dbus.ObjectPath(self.path), astr([BATTERY]))

    def set_battery(self, level):
        self.battery = int(level)
        if BATTERY in self.props:
            self.set_props(BATTERY, {"Percentage": dbus.Byte(self.battery)})

    @property
    def le_only(self):
        return self.mode == "le"

    @property
    def classic_only(self):
        return self.mode == "classic"

    @property
    def connected(self):
        return bool(self.props[DEVICE]["Connected"])

    # --- presence in the object tree -------------------------------------------

    def seen(self):
        """The adapter hears an advertisement: BlueZ adds the device or updates its RSSI."""
        self.cancel_temporary_removal()
        rssi = self.rssi
        while rssi == self.rssi:
            rssi = random.randint(-80, -40)
        self.rssi = rssi
        if not self.exported:
            self.props[DEVICE]["RSSI"] = dbus.Int16(rssi)
            self.export()
        else:
            self.set_props(DEVICE, {"RSSI": dbus.Int16(rssi)})

    def scan_ended(self):
        """BlueZ invalidates RSSI at the end of discovery and later drops devices that it
        only knows from that scan."""
        self.drop_props(DEVICE, ["RSSI"])
        self.schedule_temporary_removal()

    def schedule_temporary_removal(self):
        if self.known or not self.exported or self.connected or self.fake.adapter.discovering:
            return
        self.cancel_temporary_removal()
        self.temporary_timer = GLib.timeout_add(
            self.fake.timings["temporary_timeout_ms"], self._temporary_expired)

    def cancel_temporary_removal(self):
        if self.temporary_timer:
            GLib.source_remove(self.temporary_timer)
            self.temporary_timer = 0

    def _temporary_expired(self):
        self.temporary_timer = 0
        if not self.connected and not self.fake.adapter.discovering:
            self.forget()
        return False

    def forget(self):
        """Leaves the object tree (RemoveDevice, or a temporary device timing out)."""
        self.cancel_temporary_removal()
        self.props[DEVICE].pop("RSSI", None)
        self.unexport()
        self.known = False

    # --- the link ------------------------------------------------------------

    @dbus.service.method(DEVICE, in_signature="", out_signature="",
                         async_callbacks=("reply", "error"))
    def Connect(self, reply, error):
        self.fake.log("Connect " + self.address)
        if not self.fake.adapter.powered:
            error(bluez_error("NotReady", "Resource Not Ready"))
        elif self.connected and self.pending_connect is None:
            reply()
        elif self.pending_connect is not None:
            error(bluez_error("InProgress", "In Progress"))
        else:
            self.pending_connect = (reply, error)
            self.cancel_temporary_removal()
            if not self.in_range:
                # BlueZ waits for the tool's next advertisement, up to its time-out.
                self.connect_timer = GLib.timeout_add(
                    self.fake.timings["absent_connect_timeout_ms"],
                    self._fail_connect, "le-connection-abort-by-local")
            else:
                self.start_link()

    def start_link(self):
        if self.connect_timer:
            GLib.source_remove(self.connect_timer)
            self.connect_timer = 0
        if self.behaviour == "refuse":
            self.connect_timer = GLib.timeout_add(
                self.fake.timings["connect_ms"], self._fail_connect,
                "le-connection-abort-by-local")
        elif self.behaviour == "ok":
            self.connect_timer = GLib.timeout_add(
                self.fake.timings["connect_ms"], self._connect_step, 0)
        # "hang": the reply stays pending; the client's own time-out ends it.

    def _fail_connect(self, message):
        self.connect_timer = 0
        self.answer_connect(bluez_error("Failed", message))
        self.schedule_temporary_removal()
        return False

    def _connect_step(self, step):
        # BlueZ's order: Connected, the Connect reply (once ATT is up), then the GATT
        # objects and last ServicesResolved, which is what Qt waits for.
        self.connect_timer = 0
        if step == 0:
            self.set_props(DEVICE, {"Connected": dbus.Boolean(True)})
            self.answer_connect(None)
            self.build_gatt()
        elif step == 1:
            for obj in self.gatt:
                obj.export()
            self.show_battery()
        else:
            self.set_props(DEVICE, {"ServicesResolved": dbus.Boolean(True)})
            return False
        self.connect_timer = GLib.timeout_add(
            self.fake.timings["connect_ms"], self._connect_step, step + 1)
        return False

    def answer_connect(self, failure):
        if self.connect_timer:
            GLib.source_remove(self.connect_timer)
            self.connect_timer = 0
        if self.pending_connect is not None:
            reply, error = self.pending_connect
            self.pending_connect = None
            if failure is None:
                reply()
            else:
                error(failure)

    def build_gatt(self):
        self.gatt = []
        handle = 1
        for service_uuid, primary, chrcs in LAYOUTS[self.layout]:
            if service_uuid == "fefe" or service_uuid == TOOL_SERVICE_128_OFF_BASE:
                handle = max(handle, 0x0a)
            service = GattService(self, "%s/service%04x" % (self.path, handle),
                                  uuid128(service_uuid), primary)
            self.gatt.append(service)
            handle += 1
            for chrc_uuid, flags, value, descs in chrcs:
                chrc = GattCharacteristic(self, "%s/char%04x" % (service.path, handle),
                                          service, uuid128(chrc_uuid), flags, value)
                self.gatt.append(chrc)
                handle += 2  # declaration and value handle
                for desc_uuid in descs:
                    self.gatt.append(GattDescriptor(
                        self, "%s/desc%04x" % (chrc.path, handle), chrc, uuid128(desc_uuid)))
                    handle += 1
            handle += 1

    def characteristic(self, uuid):
        for obj in self.gatt:
            if isinstance(obj, GattCharacteristic) and obj.exported and obj.uuid == uuid128(uuid):
                return obj
        return None

    @dbus.service.method(DEVICE, in_signature="", out_signature="",
                         async_callbacks=("reply", "error"))
    def Disconnect(self, reply, error):
        self.fake.log("Disconnect " + self.address)
        if self.pending_connect is not None:
            self.answer_connect(bluez_error("Failed", "Cancelled"))
            if not self.connected:
                self.schedule_temporary_removal()
        if not self.connected:
            reply()
            return
        self.pending_disconnects.append(reply)
        if not self.link_timer:
            self.link_timer = GLib.timeout_add(
                self.fake.timings["disconnect_ms"], self._link_down)

    def _link_down(self):
        self.link_timer = 0
        self.drop_link()
        return False

    def drop_link(self):
        """The link ends (Disconnect, the tool switched off, the adapter powered off):
        ServicesResolved false, GATT objects gone, pending Disconnects answered, then
        Connected false, as BlueZ does it."""
        if self.link_timer:
            GLib.source_remove(self.link_timer)
            self.link_timer = 0
        # Also stops a connect that is still resolving services.
        self.answer_connect(bluez_error("Failed", "le-connection-abort-by-local"))
        if not self.connected:
            return False
        self.set_props(DEVICE, {"ServicesResolved": dbus.Boolean(False)})
        self.hide_battery()
        for obj in reversed(self.gatt):
            obj.unexport()
        self.gatt = []
        replies, self.pending_disconnects = self.pending_disconnects, []
        for reply in replies:
            reply()
        self.set_props(DEVICE, {"Connected": dbus.Boolean(False)})
        self.schedule_temporary_removal()
        return True

    def client_gone(self, name):
        for obj in self.gatt:
            if isinstance(obj, GattCharacteristic):
                obj.client_gone(name)

    def state(self):
        chrc = self.characteristic("f001")
        return sv({
            "known": dbus.Boolean(self.exported),
            "connected": dbus.Boolean(self.connected),
            "services_resolved": dbus.Boolean(self.props[DEVICE]["ServicesResolved"]),
            "notifying": dbus.Boolean(chrc is not None and chrc.notifying),
            "connect_pending": dbus.Boolean(self.pending_connect is not None),
            "connect": dbus.String(self.behaviour),
            "layout": dbus.String(self.layout),
            "in_range": dbus.Boolean(self.in_range),
        })

    def discard(self):
        """Removal by the control interface: answer what is pending, leave the tree."""
        self.answer_connect(bluez_error("Failed", "Does Not Exist"))
        self.drop_link()
        replies, self.pending_disconnects = self.pending_disconnects, []
        for reply in replies:
            reply()
        self.forget()


class Control(dbus.service.Object):
    """org.quellix.FakeBluez1: what tests use to set up and observe the stand-in.

    AddDevice(s address, s name, a{sv} options) -> o
        options: mode (s) "le" (default, no Class) | "dual" | "classic";
                 known (b, default true): in the object tree from the start, else it
                 appears only while discovering;
                 layout (s): full | no_service | no_tx | no_cccd | uuid128 |
                 two_notify (0xFEFE also with 0xF002 notifying);
                 connect (s): ok | refuse | hang;  in_range (b, default true);
                 uuids (as), class (u), alias (s, test-only override of Alias).
    RemoveDevice(s address)           the tool is gone: out of the tree, never heard again
    ForgetDevice(s address)           BlueZ forgets the tool (as Adapter1.RemoveDevice
                                      does); a scan finds it again if it is in range
    Reset()                           no devices, adapter on, default timings, no
                                      calls (clients keep their scan sessions)
    Notify(s address, ay value) -> b  the tool sends value on 0xF001 (false if the link
                                      is down or notifications are not enabled)
    NotifyOn(s address, s uuid, ay value) -> b
                                      the characteristic uuid (4 hex digits or full) of
                                      the linked tool gets value, whoever enabled its
                                      notifications: BlueZ shows a new Value to every
                                      client (false if the link is down or no such one)
    SetLayout(s address, s layout)    the GATT layout the tool offers from its next
                                      connection on (a tool updated or broken)
    DropLink(s address) -> b          the link drops (the tool switched off)
    SetConnectBehaviour(s address, s behaviour)
    SetInRange(s address, b in_range)
    SetPowered(b powered)             powering off drops every link, as BlueZ does
    StopService(), StartService()     bluetoothd dies (its bus connection closes, no
                                      signals) and starts again (known devices only,
                                      nothing linked, adapter as it was)
    SetBattery(s address, y percent)  the Battery Service level (option battery (y) at
                                      AddDevice gives the tool one)
    SetTiming(s name, u ms)           see DEFAULT_TIMINGS
    DeviceState(s address) -> a{sv}
    AdapterState() -> a{sv}           powered, discovering, discovery_sessions
    Calls() -> as, ClearCalls()       the org.bluez calls received, e.g. "Connect
                                      AA:BB:CC:DD:EE:FF", "StartNotify AA:.. f001",
                                      "WriteValue AA:.. 2902 0100", "StartDiscovery"
    """

    def __init__(self, fake, bus):
        self.fake = fake
        dbus.service.Object.__init__(self, bus, CONTROL_PATH)

    def _device(self, address):
        dev = self.fake.devices.get(str(address).upper())
        if dev is None:
            raise dbus.exceptions.DBusException(
                "no device %s" % address, name=CONTROL + ".Error.NoSuchDevice")
        return dev

    @dbus.service.method(CONTROL, in_signature="ssa{sv}", out_signature="o")
    def AddDevice(self, address, name, options):
        return dbus.ObjectPath(self.fake.add_device(str(address), str(name), dict(options)).path)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def RemoveDevice(self, address):
        self.fake.remove_device(self._device(address))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ForgetDevice(self, address):
        dev = self._device(address)
        dev.drop_link()
        dev.forget()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Reset(self):
        self.fake.reset()

    @dbus.service.method(CONTROL, in_signature="say", out_signature="b")
    def Notify(self, address, value):
        dev = self._device(address)
        chrc = dev.characteristic("f001")
        if not dev.connected or chrc is None or not chrc.notifying:
            return False
        chrc.notify(bytes(int(b) for b in value))
        return True

    @dbus.service.method(CONTROL, in_signature="ssay", out_signature="b")
    def NotifyOn(self, address, uuid, value):
        dev = self._device(address)
        chrc = dev.characteristic(str(uuid))
        if not dev.connected or chrc is None:
            return False
        chrc.notify(bytes(int(b) for b in value))
        return True

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def SetLayout(self, address, layout):
        if str(layout) not in LAYOUTS:
            raise invalid_args("unknown layout '%s'" % layout)
        self._device(address).layout = str(layout)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="b")
    def DropLink(self, address):
        return self._device(address).drop_link()

    @dbus.service.method(CONTROL, in_signature="ss", out_signature="")
    def SetConnectBehaviour(self, address, behaviour):
        if behaviour not in CONNECT_BEHAVIOURS:
            raise invalid_args("unknown connect behaviour '%s'" % behaviour)
        self._device(address).behaviour = str(behaviour)

    @dbus.service.method(CONTROL, in_signature="sb", out_signature="")
    def SetInRange(self, address, in_range):
        dev = self._device(address)
        was_in_range, dev.in_range = dev.in_range, bool(in_range)
        if dev.in_range and self.fake.adapter.discovering:
            self.fake.start_hearing(dev)
        if dev.in_range and not was_in_range and dev.pending_connect is not None \
                and not dev.connected:
            dev.start_link()  # the Connect that was waiting for it goes ahead

    @dbus.service.method(CONTROL, in_signature="b", out_signature="")
    def SetPowered(self, powered):
        self.fake.set_powered(bool(powered))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def StopService(self):
        self.fake.stop_service()

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def StartService(self):
        self.fake.start_service()

    @dbus.service.method(CONTROL, in_signature="sy", out_signature="")
    def SetBattery(self, address, level):
        self._device(address).set_battery(level)

    @dbus.service.method(CONTROL, in_signature="su", out_signature="")
    def SetTiming(self, name, ms):
        if name not in DEFAULT_TIMINGS:
            raise invalid_args("unknown timing '%s'" % name)
        self.fake.timings[str(name)] = int(ms)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="a{sv}")
    def DeviceState(self, address):
        return self._device(address).state()

    @dbus.service.method(CONTROL, in_signature="", out_signature="a{sv}")
    def AdapterState(self):
        return sv({
            "powered": dbus.Boolean(self.fake.adapter.powered),
            "discovering": dbus.Boolean(self.fake.adapter.discovering),
            "discovery_sessions": dbus.UInt32(len(self.fake.adapter.sessions)),
        })

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return astr(self.fake.calls)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def ClearCalls(self):
        self.fake.calls = []


class Fake:
    def __init__(self, address, control_bus):
        self.address = address
        self.bus = None
        self.calls = []
        self.devices = {}   # address -> Device
        self.timings = dict(DEFAULT_TIMINGS)
        self.watched = set()
        self.hearing = {}   # address -> GLib source of the RSSI re-reports
        self.running = False
        self.start_service(powered=True)
        self.control = Control(self, control_bus)

    # --- bluetoothd's life ----------------------------------------------------------

    def start_service(self, powered=None):
        """bluetoothd starts: a new bus connection owns org.bluez; the adapter and the
        devices BlueZ keeps on disk (the known ones) are there, nothing is linked."""
        if self.running:
            return
        was_powered = self.adapter.powered if powered is None else powered
        self.bus = dbus.bus.BusConnection(self.address)
        self.running = True
        self.watched = set()
        self.root = Root(self)
        self.manager = Manager(self)
        self.adapter = Adapter(self)
        self.adapter.props[ADAPTER]["Powered"] = dbus.Boolean(was_powered)
        self.manager.export()
        self.adapter.export()
        for dev in self.devices.values():
            if dev.known:
                dev.export()
        reply = self.bus.request_name(BLUEZ, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        if reply not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER,
                         dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
            raise SystemExit("fakebluez: org.bluez is taken on " + self.address)

    def stop_service(self):
        """bluetoothd dies: its connection closes without a word (no property changes, no
        InterfacesRemoved); the bus answers its pending calls with an error and tells
        clients that org.bluez has no owner. Every link and session is gone with it."""
        if not self.running:
            return
        self.running = False
        for address in list(self.hearing):
            GLib.source_remove(self.hearing.pop(address))
        for dev in self.devices.values():
            dev.cancel_timers()
        for obj in self.all_objects():
            if obj.exported:
                obj.exported = False
                obj.remove_from_connection()
        self.root.remove_from_connection()
        # The name goes first, as when the process dies: closing alone can leave the
        # connection (and its name) alive until the library lets go of it.
        self.bus.release_name(BLUEZ)
        self.bus.close()
        self.bus = None
        # What the next bluetoothd knows of each tool: what it has on disk, nothing more.
        old, self.devices = self.devices, {}
        for dev in old.values():
            fresh = Device(self, dev.address, dev.name, dev.options)
            fresh.in_range, fresh.behaviour, fresh.known = dev.in_range, dev.behaviour, dev.known
            fresh.layout = dev.layout
            fresh.battery = dev.battery
            self.devices[fresh.address] = fresh

    def log(self, entry):
        self.calls.append(entry)
        # A soak runs for minutes; only tests read the log, and they clear it per case.
        if len(self.calls) > 100000:
            del self.calls[:50000]

    def all_objects(self):
        yield self.manager
        yield self.adapter
        for dev in self.devices.values():
            yield dev
            yield from dev.gatt

    def device_by_path(self, path):
        for dev in self.devices.values():
            if dev.path == path:
                return dev
        return None

    def add_device(self, address, name, options):
        if not re.fullmatch(r"([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}", address):
            raise invalid_args("bad address '%s'" % address)
        if address.upper() in self.devices:
            self.remove_device(self.devices[address.upper()])
        dev = Device(self, address, name, options)
        self.devices[dev.address] = dev
        if dev.known:
            dev.export()
        if self.adapter.discovering:
            self.start_hearing(dev)
        return dev

    def remove_device(self, dev):
        self.stop_hearing(dev)
        dev.discard()
        self.devices.pop(dev.address, None)

    def reset(self):
        self.start_service(powered=True)
        # Discovery sessions and filters belong to the clients and stay: a client (Qt's
        # discovery manager keeps one per process) would not know that they had gone.
        for dev in list(self.devices.values()):
            self.remove_device(dev)
        self.timings = dict(DEFAULT_TIMINGS)
        if not self.adapter.powered:
            self.adapter.set_props(ADAPTER, {"Powered": dbus.Boolean(True)})
        self.calls = []

    def set_powered(self, powered):
        if powered == self.adapter.powered:
            return
        if not powered:
            # Powering off ends every link and every discovery session.
            for dev in self.devices.values():
                dev.drop_link()
            self.adapter.sessions.clear()
            self.adapter.filters.clear()
            self.update_discovery()
        self.adapter.set_props(ADAPTER, {"Powered": dbus.Boolean(powered)})

    # --- discovery ---------------------------------------------------------------

    def update_discovery(self):
        active = bool(self.adapter.sessions) and self.adapter.powered
        if active == self.adapter.discovering:
            return False
        self.adapter.set_props(ADAPTER, {"Discovering": dbus.Boolean(active)})
        for dev in self.devices.values():
            if active:
                self.start_hearing(dev)
            else:
                self.stop_hearing(dev)
                if dev.exported:
                    dev.scan_ended()
        return False

    def start_hearing(self, dev):
        if dev.address in self.hearing or not dev.in_range:
            return
        self.hearing[dev.address] = GLib.timeout_add(
            self.timings["first_seen_ms"], self._hear, dev.address, True)

    def stop_hearing(self, dev):
        source = self.hearing.pop(dev.address, None)
        if source:
            GLib.source_remove(source)

    def _hear(self, address, first):
        dev = self.devices.get(address)
        if dev is None or not self.adapter.discovering or not dev.in_range:
            self.hearing.pop(address, None)
            return False
        if self.adapter.accepts(dev):
            dev.seen()
        if first:
            self.hearing[address] = GLib.timeout_add(
                self.timings["rssi_interval_ms"], self._hear, address, False)
            return False
        return True

    # --- clients leaving the bus end their sessions, as in BlueZ ---------------------

    def watch_client(self, name):
        if name and name not in self.watched:
            self.watched.add(name)
            self.bus.watch_name_owner(name, lambda owner, n=name: self._owner(n, owner))

    def _owner(self, name, owner):
        if owner:
            return
        self.watched.discard(name)
        self.adapter.filters.pop(name, None)
        if name in self.adapter.sessions:
            self.adapter.sessions.discard(name)
            self.update_discovery()
        for dev in self.devices.values():
            dev.client_gone(name)


def parse_device(text):
    """ADDRESS,NAME[,key=value...] -> (address, name, options)."""
    parts = text.split(",")
    if len(parts) < 2:
        raise SystemExit("--device wants ADDRESS,NAME[,key=value...]: " + text)
    options = {}
    for item in parts[2:]:
        key, _, value = item.partition("=")
        if value.lower() in ("true", "false"):
            options[key] = value.lower() == "true"
        else:
            options[key] = value
    return parts[0], parts[1], options


def die_with_parent(sig):
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, sig)
    except (OSError, AttributeError):
        pass


def start_private_bus(folder):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "system-bus.conf.in"), encoding="utf-8") as f:
        template = f.read()
    socket_path = os.path.join(os.path.abspath(folder), "bus")
    config = os.path.join(os.path.abspath(folder), "system-bus.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(template.replace("@SOCKET@", socket_path))
    read_end, write_end = os.pipe()
    # Its notes (in a container a system bus cannot raise its fd limit) go to
    # a log beside the socket instead of every test's output.
    with open(os.path.join(os.path.abspath(folder), "dbus-daemon.log"), "w") as log:
        daemon = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--nopidfile", "--nosyslog",
             "--config-file=" + config, "--print-address=%d" % write_end],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            preexec_fn=lambda: die_with_parent(signal.SIGKILL))
    os.close(write_end)
    with os.fdopen(read_end) as f:
        address = f.readline().strip()
    if not address:
        daemon.kill()
        raise SystemExit("fakebluez: dbus-daemon did not start")
    return daemon, address


def serve(args):
    die_with_parent(signal.SIGTERM)
    daemon = None
    if args.bus_dir:
        os.makedirs(args.bus_dir, exist_ok=True)
        daemon, address = start_private_bus(args.bus_dir)
    else:
        address = args.address
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    try:
        control_bus = dbus.bus.BusConnection(address)
        fake = Fake(address, control_bus)
        for device in args.device or []:
            fake.add_device(*parse_device(device))
        control_bus.request_name(CONTROL_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        control_bus.call_on_disconnection(lambda _conn: loop.quit())
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            GLib.unix_signal_add(GLib.PRIORITY_HIGH, sig, loop.quit)
        if args.bus_dir:
            with open(os.path.join(args.bus_dir, "address"), "w", encoding="utf-8") as f:
                f.write(address + "\n")
        print("READY " + address, flush=True)
        loop.run()
    finally:
        if daemon is not None:
            daemon.terminate()
            try:
                daemon.wait(5)
            except subprocess.TimeoutExpired:
                daemon.kill()


# --- the try-it console -------------------------------------------------------------

def encode_reading(text, inch=False):
    """A reading as the tool's 5-byte frame: byte 1 flags (0x80 negative, 0x40 inch,
    0x20 always accepted, bits 1-0 decimals - 2), bytes 2-4 six BCD digits."""
    match = re.fullmatch(r"([+-]?)(\d*)(?:\.(\d*))?", text.strip())
    if not match or not (match.group(2) or match.group(3)):
        raise ValueError("not a number: " + text)
    sign, whole, frac = match.group(1), match.group(2) or "0", match.group(3) or ""
    if len(frac) > 5:
        raise ValueError("at most 5 decimals: " + text)
    decimals = max(len(frac), 2)
    frac = (frac + "00000")[:decimals]
    digits = (whole + frac).lstrip("0") or "0"
    if len(digits) > 6:
        raise ValueError("too many digits for the tool (at most 6): " + text)
    digits = digits.rjust(6, "0")
    flags = 0x20 | (decimals - 2)
    if sign == "-" and int(digits) != 0:
        flags |= 0x80
    if inch:
        flags |= 0x40
    return bytes([0x00, flags, int(digits[0:2], 16), int(digits[2:4], 16),
                  int(digits[4:6], 16)])


CONSOLE_HELP = """Type a line and press Enter to make a tool send a reading:
  m 12.34      tool "m" sends 12.34 (mm)
  s -5.6       tool "s" sends -5.6
  m 0.4865 in  a reading in inches
  m            tool "m" sends a random reading; Enter alone: a random tool
  drop m       the link to tool "m" drops (as when it is switched off)
  help         this text;   quit (or Ctrl-D) ends the session"""


PROGRAM_ENDED = 3  # console exit status when the watched program ended by itself
WATCHED_PROGRAM_GONE = object()


def console(args):
    tools = {}
    for item in args.tool:
        key, _, address = item.partition("=")
        tools[key.lower()] = address.upper()
    bus = dbus.bus.BusConnection(args.address)
    control = dbus.Interface(bus.get_object(CONTROL_NAME, CONTROL_PATH), CONTROL)
    print(CONSOLE_HELP, flush=True)
    for line in console_lines(args.watch_pid):
        if line is WATCHED_PROGRAM_GONE:
            print("The program has ended.")
            return PROGRAM_ENDED
        words = line.split()
        if words and words[0] in ("quit", "exit", "q"):
            return 0
        if words and words[0] in ("help", "h", "?"):
            print(CONSOLE_HELP, flush=True)
            continue
        if len(words) == 2 and words[0] == "drop" and words[1].lower() in tools:
            control.DropLink(tools[words[1].lower()])
            print("%s: link dropped" % words[1], flush=True)
            continue
        if not words:
            words = [random.choice(sorted(tools))]
        key = words[0].lower()
        if key not in tools:
            print("unknown tool %r (tools: %s; help for help)" % (words[0], ", ".join(sorted(tools))),
                  flush=True)
            continue
        inch = len(words) > 2 and words[2].lower() in ("in", "inch")
        reading = words[1] if len(words) > 1 else "%.2f" % random.uniform(0.5, 150.0)
        try:
            frame = encode_reading(reading, inch)
        except ValueError as problem:
            print(problem, flush=True)
            continue
        sent = control.Notify(tools[key], ay(frame))
        if sent:
            print("%s sent %s%s  (frame %s)" % (key, reading, " inch" if inch else "", frame.hex(" ")),
                  flush=True)
        else:
            print("%s is not bound (bind it in the program first)" % key, flush=True)
    return 0


def console_lines(watch_pid):
    """Every line that reaches standard input, in order, however many arrive at once
    (pasted or typed ahead); yields WATCHED_PROGRAM_GONE when the watched program ended.
    Reads the descriptor itself: a buffered readline() would take several lines into
    Python's buffer while select() then sees nothing more to read, and they would wait
    for the next key press."""
    fd = sys.stdin.fileno()
    pending = b""
    while True:
        if watch_pid and not pid_alive(watch_pid):
            yield WATCHED_PROGRAM_GONE
            return
        ready, _, _ = select.select([fd], [], [], 0.5)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            if pending:
                yield pending.decode("utf-8", "replace")
            return
        pending += chunk
        *complete, pending = pending.split(b"\n")
        for line in complete:
            yield line.decode("utf-8", "replace")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "encode":
        # The frame a console line would send, as hex (for checking it against the decoder).
        try:
            frame = encode_reading(sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "in")
        except (ValueError, IndexError) as problem:
            raise SystemExit("fakebluez.py encode READING [in]: %s" % problem)
        print(frame.hex())
        return
    if len(sys.argv) > 1 and sys.argv[1] == "console":
        parser = argparse.ArgumentParser(prog="fakebluez.py console")
        parser.add_argument("--address", required=True)
        parser.add_argument("--tool", action="append", required=True, metavar="KEY=ADDRESS")
        parser.add_argument("--watch-pid", type=int, default=0)
        try:
            sys.exit(console(parser.parse_args(sys.argv[2:])))
        except KeyboardInterrupt:
            sys.exit(0)
    parser = argparse.ArgumentParser(description="BlueZ stand-in on a private bus")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--bus-dir", help="start a private system-type bus with its socket here")
    where.add_argument("--address", help="serve on this existing bus")
    parser.add_argument("--device", action="append", metavar="ADDRESS,NAME[,key=value...]")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
