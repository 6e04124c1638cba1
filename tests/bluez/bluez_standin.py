#!/usr/bin/python3
"""A stand-in for the Bluetooth daemon's D-Bus interface, for the tests.

Serves org.bluez on the bus named by DBUS_SYSTEM_BUS_ADDRESS (a private bus
that the test started; never the machine's own system bus) with the subset
of objects the device library uses: the object manager, one adapter with
discovery, devices with pairing and removal, the agent and profile managers.
Pairing calls the client's agent for real, and connecting the serial port
profile hands the client's Profile1 object one end of a socket pair whose
other end is bridged to the simulated device's pseudo-terminal.

The test drives it through stdin, one JSON object per line, and reads one
JSON answer per line from stdout:
  {"op": "adapter"}                         add /org/bluez/hci0
  {"op": "add", "name": ..., "address": ..., "kind": "classic"|"le",
   "pin": "1234", "paired": false, "visible": true, "proteus": false,
   "spp": true, "pty": "/dev/pts/N", "ask_other": "<device path>",
   "silent": false}
                                            add a device; answers its path
  {"op": "agent_log"}                       the agent calls made so far
  {"op": "props", "path": ...}              a device's properties
  {"op": "hangup", "path": ...}             the device closes its stream
  {"op": "connections", "path": ...}        stream connections made so far
  LE devices with "proteus" carry the module's GATT service; more fields:
   "present": true (false: switched off, Connect never answers),
   "notify": true (false: the notify characteristic lacks "notify"),
   "mtu": 247, "notify_size": 120 (payload bytes per notification),
   "no_ack": false (writes are never acknowledged), "resolve_ms": 30
  {"op": "off", "path": ...}                the LE device goes away
  {"op": "on", "path": ..., "reconnect": b} it comes back (and reconnects)
  {"op": "notify", "path": ..., "hex": ...} one raw notification now
  {"op": "writes", "path": ...}             the writes so far: [len, header]
  {"op": "gatt", "path": ...}               connection and notify state
  {"op": "quit"}
  {"op": "adapter", "path": "/org/bluez/hci1", "powered": true}
                                            another adapter (devices name it
                                            with "adapter")
  {"op": "power", "path": ..., "powered": b} switch an adapter on or off
  {"op": "config", ...}                     the daemon's behaviour, see Config
  {"op": "hold_profile"}                    another program registers the
                                            serial port UUID
  {"op": "connect_other", "path": ...}      another program connects the LE
                                            device (or starts trying to)
  {"op": "subscribe_other", "path": ...}    another program calls StartNotify
                                            on the notify characteristic
  {"op": "log"}                             calls the library made, by name
Devices with "visible" and not paired exist as objects only after a
discovery of their transport found them, as with the real daemon. Paired
devices exist from the start.
"""

import json
import os
import select
import socket
import sys
import threading
import tty

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.bluez"
OM = "org.freedesktop.DBus.ObjectManager"
PROPS = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
AGENT_MANAGER = "org.bluez.AgentManager1"
PROFILE_MANAGER = "org.bluez.ProfileManager1"
GATT_SERVICE = "org.bluez.GattService1"
GATT_CHRC = "org.bluez.GattCharacteristic1"
WRITE_UUID = "6e400002-c352-11e5-953d-0002a5d5c51b"
NOTIFY_UUID = "6e400003-c352-11e5-953d-0002a5d5c51b"
SPP_UUID = "00001101-0000-1000-8000-00805f9b34fb"
PROTEUS_UUID = "6e400001-c352-11e5-953d-0002a5d5c51b"
ADAPTER_PATH = "/org/bluez/hci0"
ADVERTISE_MS = 150
OTHER_CLIENT = ":other.program"


class Config:
    """Where the daemon is strict, as bluetoothd 5.66 is by default; a test
    may loosen or tune a point with {"op": "config", ...}."""

    def __init__(self):
        # bluetoothd (since 5.60) registers a UUID once per daemon: a second
        # RegisterProfile of it, from any client, fails with NotPermitted,
        # and ConnectProfile hands the stream to the one registered profile.
        self.profile_per_daemon = True
        # bluetoothd removes a device found by a search and neither paired
        # nor connected TemporaryTimeout (main.conf, 30 s) after it was
        # last seen.
        self.temporary_timeout_ms = 30000
        # bluetoothd keeps an LE connection attempt until the kernel's LE
        # connect time-out (about 20 s); another Connect meanwhile fails
        # with InProgress, and Disconnect cancels the attempt.
        self.le_connect_timeout_ms = 20000
        # bluetoothd hands a client its own socket for notifications with
        # AcquireNotify; false: it refuses (NotSupported), as a daemon does
        # where the characteristic offers no NotifyAcquired.
        self.acquire_notify = True
        # A busy daemon: GetManagedObjects and Properties.GetAll answer
        # this late.
        self.slow_ms = 0




class BluezError(dbus.DBusException):
    def __init__(self, name, text=""):
        super().__init__(text)
        self._dbus_error_name = "org.bluez.Error." + name


def log(*args):
    print("standin:", *args, file=sys.stderr, flush=True)


class Bridge:
    """Copies bytes between one end of a socket pair and a pseudo-terminal."""

    def __init__(self, sock, pty_path):
        self.sock = sock
        self.pty = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.pty)
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        fds = [self.sock.fileno(), self.pty, self.stop_r]
        try:
            while True:
                ready, _, _ = select.select(fds, [], [])
                if self.stop_r in ready:
                    break
                if self.sock.fileno() in ready:
                    data = self.sock.recv(4096)
                    if not data:
                        break
                    os.write(self.pty, data)
                if self.pty in ready:
                    data = os.read(self.pty, 4096)
                    if not data:
                        break
                    self.sock.sendall(data)
        except OSError as e:
            log("bridge ended:", e)
        self.sock.close()
        os.close(self.pty)

    def hangup(self):
        os.write(self.stop_w, b"x")
        self.thread.join()


class LeBridge:
    """The Proteus module's serial side: the simulated device's pseudo-terminal.
    What the device sends reaches the main loop through received(data)."""

    def __init__(self, pty_path, received):
        self.pty = os.open(pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.pty)
        self.received = received
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while True:
                ready, _, _ = select.select([self.pty, self.stop_r], [], [])
                if self.stop_r in ready:
                    break
                data = os.read(self.pty, 4096)
                if not data:
                    break
                GLib.idle_add(self.received, data)
        except OSError as e:
            log("le bridge ended:", e)

    def write(self, data):
        os.write(self.pty, data)

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join()
        os.close(self.pty)


class Device(dbus.service.Object):
    def __init__(self, standin, spec):
        self.standin = standin
        self.address = spec["address"].upper()
        self.adapter_path = spec.get("adapter", "") or ADAPTER_PATH
        self.path = self.adapter_path + "/dev_" + self.address.replace(":", "_")
        self.kind = spec.get("kind", "classic")
        # bluetoothd leaves Class out when the class of device is 0, and
        # LE-only devices have none.
        self.device_class = int(spec.get("class", 0x1F00 if self.kind == "classic" else 0))
        self.address_type = spec.get("address_type", "public" if self.kind == "classic" else "random")
        self.appearance = spec.get("appearance", None)
        self.pin = str(spec.get("pin", "0000"))
        self.pty = spec.get("pty", "")
        self.ask_other = spec.get("ask_other", "")
        # Pairing or removal that never answers, as a device that went away
        # in the middle would leave it.
        self.silent = bool(spec.get("silent", False))
        self.spp = spec.get("spp", self.kind == "classic")
        self.proteus = spec.get("proteus", False)
        self.paired = bool(spec.get("paired", False))
        self.visible = bool(spec.get("visible", not self.paired))
        self.name = spec["name"]
        self.bridges = []
        self.connections = 0
        self.exported = False
        self.gatt = None
        self.chrcs = []
        self.present = bool(spec.get("present", True))
        self.notify_flag = bool(spec.get("notify", True))
        self.mtu = int(spec.get("mtu", 247))
        self.notify_size = int(spec.get("notify_size", 120))
        self.no_ack = bool(spec.get("no_ack", False))
        self.resolve_ms = int(spec.get("resolve_ms", 30))
        self.connected = False
        self.resolved = False
        self.le_bridge = None
        self.writes = []
        self.connect_calls = 0
        # The LE connection attempt that is running: the callers waiting
        # for it, and the timer that ends it.
        self.attempt = None
        self.forget_timer = None
        self.pairing = False

    def export(self):
        if self.exported:
            return
        dbus.service.Object.__init__(self, self.standin.bus, self.path)
        self.exported = True
        ifaces = {DEVICE: self.properties()}
        self.standin.root.InterfacesAdded(self.path, ifaces)
        if self.proteus and self.kind == "le":
            self.gatt = GattService(self.standin, self.path + "/service000a")
            self.standin.root.InterfacesAdded(self.gatt.path, {GATT_SERVICE: self.gatt.properties()})
            self.chrcs = [
                Characteristic(self, self.gatt.path + "/char000b", WRITE_UUID, ["write"]),
                Characteristic(self, self.gatt.path + "/char000d", NOTIFY_UUID,
                               ["notify"] if self.notify_flag else ["read"]),
            ]
            for c in self.chrcs:
                self.standin.root.InterfacesAdded(c.path, {GATT_CHRC: c.properties()})

    def unexport(self):
        if not self.exported:
            return
        for bridge in self.bridges:
            bridge.hangup()
        self.bridges = []
        for c in self.chrcs:
            c.remove_from_connection()
            self.standin.root.InterfacesRemoved(c.path, [GATT_CHRC])
        self.chrcs = []
        if self.le_bridge:
            self.le_bridge.close()
            self.le_bridge = None
        if self.gatt:
            self.gatt.remove_from_connection()
            self.standin.root.InterfacesRemoved(self.gatt.path, [GATT_SERVICE])
            self.gatt = None
        self.remove_from_connection()
        self.exported = False
        self.standin.root.InterfacesRemoved(self.path, [DEVICE])

    def uuids(self):
        uuids = []
        if self.spp:
            uuids.append(SPP_UUID)
        if self.proteus:
            uuids.append(PROTEUS_UUID)
        return uuids

    def properties(self):
        props = {
            "Address": dbus.String(self.address),
            "AddressType": dbus.String(self.address_type),
            "Name": dbus.String(self.name),
            "Alias": dbus.String(self.name),
            "Paired": dbus.Boolean(self.paired),
            "Connected": dbus.Boolean(self.connected),
            "Trusted": dbus.Boolean(False),
            "Adapter": dbus.ObjectPath(self.adapter_path),
            "UUIDs": dbus.Array(self.uuids(), signature="s"),
            "ServicesResolved": dbus.Boolean(self.resolved),
        }
        if self.device_class:
            props["Class"] = dbus.UInt32(self.device_class)
        if self.appearance is not None:
            props["Appearance"] = dbus.UInt16(int(self.appearance))
        if self.visible and not self.paired:
            props["RSSI"] = dbus.Int16(-60)
        return dbus.Dictionary(props, signature="sv")

    def set_paired(self, paired):
        self.paired = paired
        self.PropertiesChanged(DEVICE, {"Paired": dbus.Boolean(paired)}, [])

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok, err):
        props = self.properties() if interface == DEVICE else {}
        self.standin.answer_late(lambda: ok(props))

    def adapter_ready(self, err):
        # bluetoothd answers NotReady for a device of a powered-off adapter.
        adapter = self.standin.adapters.get(self.adapter_path)
        if adapter is None or not adapter.powered:
            err(BluezError("NotReady", "Resource Not Ready"))
            return False
        return True

    def seen(self):
        """Found again by a discovery: the forget timer starts over."""
        if self.forget_timer:
            GLib.source_remove(self.forget_timer)
        self.forget_timer = GLib.timeout_add(self.standin.config.temporary_timeout_ms, self.forget)

    def forget(self):
        self.forget_timer = None
        if self.exported and not self.paired and not self.connected and not self.pairing and self.visible:
            self.unexport()
            self.standin.log.append("forgot " + self.path)
        return False

    @dbus.service.method(DEVICE, in_signature="", out_signature="",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def Pair(self, sender, ok, err):
        if self.paired:
            err(BluezError("AlreadyExists", "Already Exists"))
            return
        if not self.adapter_ready(err):
            return
        if self.silent:
            self.standin.unanswered.append((ok, err))
            return
        agent = self.standin.agent_for(sender)
        if agent is None:
            err(BluezError("AuthenticationFailed", "no agent"))
            return

        def ask_own():
            if self.kind == "classic":
                self.standin.call_agent(agent, "RequestPinCode", self.path, check_own)
            else:
                self.standin.call_agent(agent, "RequestPasskey", self.path, check_own)

        def check_own(answer, error):
            self.pairing = False
            if error is not None:
                err(BluezError("AuthenticationRejected", "agent said " + error))
                return
            expected = self.pin if self.kind == "classic" else int(self.pin)
            if answer != expected:
                err(BluezError("AuthenticationFailed", "Authentication Failed"))
                return
            self.set_paired(True)
            ok()

        self.pairing = True
        if self.ask_other:
            self.standin.call_agent(agent, "RequestPinCode", self.ask_other, lambda a, e: ask_own())
        else:
            ask_own()

    @dbus.service.method(DEVICE, in_signature="", out_signature="")
    def CancelPairing(self):
        pass

    @dbus.service.method(DEVICE, in_signature="s", out_signature="",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def ConnectProfile(self, uuid, sender, ok, err):
        self.standin.log.append("ConnectProfile " + self.path)
        if not self.adapter_ready(err):
            return
        owner, profile = self.standin.profile_for(sender, uuid.lower())
        if profile is None or uuid.lower() not in self.uuids():
            err(BluezError("NotAvailable", "Operation currently not available"))
            return
        if not self.pty:
            err(BluezError("Failed", "Host is down"))
            return
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            bridge = Bridge(ours, self.pty)
        except OSError as e:
            ours.close()
            theirs.close()
            err(BluezError("Failed", str(e)))
            return
        self.bridges.append(bridge)
        self.connections += 1
        obj = self.standin.bus.get_object(owner, profile, introspect=False)

        def delivered():
            theirs.close()
            ok()

        def refused(e):
            theirs.close()
            bridge.hangup()
            err(BluezError("Failed", "profile refused: " + e.get_dbus_name()))

        obj.NewConnection(dbus.ObjectPath(self.path), dbus.types.UnixFd(theirs.fileno()),
                          dbus.Dictionary({}, signature="sv"),
                          dbus_interface="org.bluez.Profile1",
                          reply_handler=delivered, error_handler=refused, timeout=5)

    @dbus.service.method(DEVICE, in_signature="", out_signature="", async_callbacks=("ok", "err"))
    def Connect(self, ok, err):
        self.connect_calls += 1
        if not self.adapter_ready(err):
            return
        if self.attempt is not None:
            err(BluezError("InProgress", "In Progress"))
            return
        if self.connected:
            err(BluezError("AlreadyConnected", "Already Connected"))
            return
        self.start_attempt(ok, err)

    def start_attempt(self, ok, err):
        if self.present:
            self.set_connected(True)
            ok()
            return
        # A device that is switched off: the attempt runs until the LE
        # connect time-out, or until the device comes back.
        timer = GLib.timeout_add(self.standin.config.le_connect_timeout_ms, self.attempt_timed_out)
        self.attempt = {"ok": ok, "err": err, "timer": timer}

    def end_attempt(self, error):
        attempt, self.attempt = self.attempt, None
        if attempt is None:
            return
        if attempt["timer"]:
            GLib.source_remove(attempt["timer"])
        if error:
            attempt["err"](BluezError("Failed", error))
        else:
            self.set_connected(True)
            attempt["ok"]()

    def attempt_timed_out(self):
        self.attempt["timer"] = 0
        attempt, self.attempt = self.attempt, None
        attempt["err"](BluezError("Failed", "le-connection-abort-by-local"))
        return False

    @dbus.service.method(DEVICE, in_signature="", out_signature="")
    def Disconnect(self):
        self.standin.log.append("Disconnect " + self.path)
        if self.attempt is not None:
            self.end_attempt("Operation was cancelled")
        if self.connected:
            self.set_connected(False)

    def set_connected(self, connected):
        self.connected = connected
        if connected:
            if self.pty and self.le_bridge is None and self.kind == "le":
                self.le_bridge = LeBridge(self.pty, self.from_device)
            self.PropertiesChanged(DEVICE, {"Connected": dbus.Boolean(True)}, [])

            def resolved():
                if self.connected and not self.resolved:
                    self.resolved = True
                    self.PropertiesChanged(DEVICE, {"ServicesResolved": dbus.Boolean(True)}, [])
                return False
            GLib.timeout_add(self.resolve_ms, resolved)
        else:
            self.resolved = False
            for c in self.chrcs:
                c.drop_acquired()
            self.PropertiesChanged(DEVICE, {"ServicesResolved": dbus.Boolean(False),
                                            "Connected": dbus.Boolean(False)}, [])

    def from_device(self, data):
        # The module sends the device's bytes while a central listens; with
        # nobody connected they are lost, as over the air.
        if self.connected and self.chrcs:
            notify = self.chrcs[1]
            for i in range(0, len(data), self.notify_size):
                notify.notify(b"\x01" + data[i:i + self.notify_size])
        return False

    def to_device(self, data):
        self.writes.append([len(data), data[0] if data else -1])
        if data and data[0] == 0x01 and self.le_bridge:
            self.le_bridge.write(bytes(data[1:]))

    def advertise(self):
        if self.exported and self.visible and not self.paired:
            self.seen()
            if self.kind == "le":
                self.PropertiesChanged(DEVICE, {"RSSI": dbus.Int16(-61)}, [])


class GattService(dbus.service.Object):
    def __init__(self, standin, path):
        self.path = path
        self.device = path.rsplit("/", 1)[0]
        dbus.service.Object.__init__(self, standin.bus, path)

    def properties(self):
        return dbus.Dictionary({"UUID": dbus.String(PROTEUS_UUID), "Primary": dbus.Boolean(True),
                                "Device": dbus.ObjectPath(self.device)}, signature="sv")


class Characteristic(dbus.service.Object):
    def __init__(self, device, path, uuid, flags):
        self.device = device
        self.path = path
        self.uuid = uuid
        self.flags = flags
        self.sessions = set()
        # AcquireNotify: the daemon's end of each client's socket.
        self.acquired = {}
        self.unanswered = []
        self.sent = 0
        dbus.service.Object.__init__(self, device.standin.bus, path)

    def properties(self):
        return dbus.Dictionary({
            "UUID": dbus.String(self.uuid),
            "Service": dbus.ObjectPath(self.path.rsplit("/", 1)[0]),
            "Flags": dbus.Array(self.flags, signature="s"),
            "MTU": dbus.UInt16(self.device.mtu),
            "Notifying": dbus.Boolean(bool(self.sessions) or bool(self.acquired)),
            "Value": dbus.Array([], signature="y"),
        }, signature="sv")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def notify(self, value):
        if not self.sessions and not self.acquired:
            return False
        # bluetoothd updates the one Value property once per client that
        # called StartNotify: each of them sees every notification as often
        # as there are such clients.
        for _ in self.sessions:
            self.PropertiesChanged(GATT_CHRC, {"Value": dbus.Array(value, signature="y")}, [])
        for sender, sock in list(self.acquired.items()):
            try:
                sock.send(bytes(value))
            except OSError:
                # The client closed its end: its notifications end.
                sock.close()
                del self.acquired[sender]
        self.sent += 1
        return True

    def drop_acquired(self):
        # The descriptors are closed on a disconnection (the client sees a
        # hang-up); StartNotify sessions outlive it.
        for sock in self.acquired.values():
            sock.close()
        self.acquired = {}

    @dbus.service.method(GATT_CHRC, in_signature="a{sv}", out_signature="hq", sender_keyword="sender")
    def AcquireNotify(self, options, sender):
        self.device.standin.log.append("AcquireNotify " + self.path)
        if not self.device.standin.config.acquire_notify or "notify" not in self.flags:
            raise BluezError("NotSupported", "Operation is not supported")
        if not self.device.connected:
            raise BluezError("NotConnected", "Not Connected")
        old = self.acquired.get(sender)
        if old is not None:
            # A client whose end was closed may acquire again.
            p = select.poll()
            p.register(old, select.POLLHUP | select.POLLERR)
            if not p.poll(0):
                raise BluezError("NotPermitted", "Notify acquired")
            old.close()
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.acquired[sender] = ours
        fd = dbus.types.UnixFd(theirs.fileno())
        theirs.close()
        return (fd, dbus.UInt16(self.device.mtu - 3))

    @dbus.service.method(GATT_CHRC, in_signature="aya{sv}", out_signature="", async_callbacks=("ok", "err"))
    def WriteValue(self, value, options, ok, err):
        if "write" not in self.flags:
            err(BluezError("NotPermitted", "Write not permitted"))
            return
        if not self.device.connected:
            err(BluezError("Failed", "Not connected"))
            return
        if str(options.get("type", "")) != "request":
            err(BluezError("InvalidArguments", "type request expected"))
            return
        data = bytes(value)
        if self.device.no_ack:
            self.unanswered.append((ok, err))
            self.device.standin.unanswered.append((ok, err))
            return
        self.device.to_device(data)
        ok()

    @dbus.service.method(GATT_CHRC, in_signature="", out_signature="", sender_keyword="sender")
    def StartNotify(self, sender):
        self.device.standin.log.append("StartNotify " + self.path)
        if "notify" not in self.flags:
            raise BluezError("NotSupported", "Operation is not supported")
        if not self.device.connected:
            raise BluezError("Failed", "Not connected")
        if sender in self.sessions:
            raise BluezError("InProgress", "In Progress")
        self.sessions.add(sender)

    @dbus.service.method(GATT_CHRC, in_signature="", out_signature="", sender_keyword="sender")
    def StopNotify(self, sender):
        if sender not in self.sessions:
            raise BluezError("Failed", "No notify session started")
        self.sessions.discard(sender)


class Adapter(dbus.service.Object):
    def __init__(self, standin, path=ADAPTER_PATH, powered=True):
        self.standin = standin
        self.path = path
        self.powered = powered
        self.transport = "auto"
        self.discovering = False
        self.timer = None
        dbus.service.Object.__init__(self, standin.bus, path)

    def devices(self):
        return [d for d in self.standin.devices.values() if d.adapter_path == self.path]

    def set_powered(self, powered):
        self.powered = powered
        if not powered:
            if self.discovering:
                self.StopDiscovery()
            for dev in self.devices():
                if dev.attempt is not None:
                    dev.end_attempt("Not powered")
                if dev.connected:
                    dev.set_connected(False)
        self.PropertiesChanged(ADAPTER, {"Powered": dbus.Boolean(powered)}, [])

    def properties(self):
        return dbus.Dictionary({
            "Address": dbus.String("00:1A:7D:DA:71:%02X" % (0x13 + int(self.path[-1]))),
            "Name": dbus.String("standin"),
            "Alias": dbus.String("standin"),
            "Powered": dbus.Boolean(self.powered),
            "Discoverable": dbus.Boolean(False),
            "Pairable": dbus.Boolean(True),
            "Discovering": dbus.Boolean(self.discovering),
        }, signature="sv")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()

    @dbus.service.signal(PROPS, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(ADAPTER, in_signature="a{sv}", out_signature="")
    def SetDiscoveryFilter(self, filters):
        self.transport = str(filters.get("Transport", "auto"))

    @dbus.service.method(ADAPTER, in_signature="", out_signature="")
    def StartDiscovery(self):
        if not self.powered:
            raise BluezError("NotReady", "Resource Not Ready")
        if self.discovering:
            raise BluezError("InProgress", "Operation already in progress")
        self.discovering = True
        self.standin.discoveries += 1
        self.PropertiesChanged(ADAPTER, {"Discovering": dbus.Boolean(True)}, [])
        for dev in self.devices():
            if dev.visible and not dev.paired and self.matches(dev):
                dev.export()
                dev.seen()
        self.timer = GLib.timeout_add(ADVERTISE_MS, self.advertise)

    def matches(self, dev):
        if self.transport == "bredr":
            return dev.kind == "classic"
        if self.transport == "le":
            return dev.kind == "le"
        return True

    def advertise(self):
        for dev in self.devices():
            if self.matches(dev):
                dev.advertise()
        return True

    @dbus.service.method(ADAPTER, in_signature="", out_signature="")
    def StopDiscovery(self):
        if not self.discovering:
            raise BluezError("Failed", "No discovery started")
        self.discovering = False
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = None
        self.PropertiesChanged(ADAPTER, {"Discovering": dbus.Boolean(False)}, [])

    @dbus.service.method(ADAPTER, in_signature="o", out_signature="", async_callbacks=("ok", "err"))
    def RemoveDevice(self, path, ok, err):
        dev = self.standin.devices.get(str(path))
        if dev is None or not dev.exported:
            err(BluezError("DoesNotExist", "Does Not Exist"))
            return
        if dev.silent:
            self.standin.unanswered.append((ok, err))
            return
        ok()
        dev.unexport()
        dev.paired = False
        self.standin.removed.append(str(path))


class Manager(dbus.service.Object):
    """/org/bluez: agent and profile managers."""

    def __init__(self, standin):
        self.standin = standin
        dbus.service.Object.__init__(self, standin.bus, "/org/bluez")

    @dbus.service.method(AGENT_MANAGER, in_signature="os", out_signature="", sender_keyword="sender")
    def RegisterAgent(self, path, capability, sender):
        if sender in self.standin.agents:
            raise BluezError("AlreadyExists", "Already Exists")
        self.standin.agents[sender] = str(path)

    @dbus.service.method(AGENT_MANAGER, in_signature="o", out_signature="", sender_keyword="sender")
    def UnregisterAgent(self, path, sender):
        if self.standin.agents.get(sender) != str(path):
            raise BluezError("DoesNotExist", "Does Not Exist")
        del self.standin.agents[sender]
        if self.standin.default_agent == sender:
            self.standin.default_agent = None

    @dbus.service.method(AGENT_MANAGER, in_signature="o", out_signature="", sender_keyword="sender")
    def RequestDefaultAgent(self, path, sender):
        if self.standin.agents.get(sender) != str(path):
            raise BluezError("DoesNotExist", "Does Not Exist")
        self.standin.default_agent = sender

    @dbus.service.method(PROFILE_MANAGER, in_signature="osa{sv}", out_signature="", sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender):
        self.standin.log.append("RegisterProfile " + str(uuid).lower())
        key = (sender, str(uuid).lower())
        if key in self.standin.profiles:
            raise BluezError("AlreadyExists", "Already Exists")
        if self.standin.config.profile_per_daemon and any(k[1] == key[1] for k in self.standin.profiles):
            raise BluezError("NotPermitted", "UUID already registered")
        self.standin.profiles[key] = str(path)

    @dbus.service.method(PROFILE_MANAGER, in_signature="o", out_signature="", sender_keyword="sender")
    def UnregisterProfile(self, path, sender):
        self.standin.log.append("UnregisterProfile")
        for key, value in list(self.standin.profiles.items()):
            if key[0] == sender and value == str(path):
                del self.standin.profiles[key]
                return
        raise BluezError("DoesNotExist", "Does Not Exist")


class Root(dbus.service.Object):
    def __init__(self, standin):
        self.standin = standin
        dbus.service.Object.__init__(self, standin.bus, "/")

    @dbus.service.method(OM, in_signature="", out_signature="a{oa{sa{sv}}}", async_callbacks=("ok", "err"))
    def GetManagedObjects(self, ok, err):
        self.standin.answer_late(lambda: ok(self.objects()))

    def objects(self):
        objects = {}
        for adapter in self.standin.adapters.values():
            objects[dbus.ObjectPath(adapter.path)] = {ADAPTER: adapter.properties()}
        for dev in self.standin.devices.values():
            if dev.exported:
                objects[dbus.ObjectPath(dev.path)] = {DEVICE: dev.properties()}
                if dev.gatt:
                    objects[dbus.ObjectPath(dev.gatt.path)] = {GATT_SERVICE: dev.gatt.properties()}
                for c in dev.chrcs:
                    objects[dbus.ObjectPath(c.path)] = {GATT_CHRC: c.properties()}
        return dbus.Dictionary(objects, signature="oa{sa{sv}}")

    @dbus.service.signal(OM, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OM, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass


class StandIn:
    def __init__(self):
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        self.name = dbus.service.BusName(BUS_NAME, self.bus)
        self.root = Root(self)
        self.manager = Manager(self)
        self.adapters = {}
        self.config = Config()
        self.log = []
        self.devices = {}
        self.agents = {}
        self.default_agent = None
        self.profiles = {}
        self.agent_log = []
        self.removed = []
        self.unanswered = []
        self.discoveries = 0
        self.loop = GLib.MainLoop()
        self.pending = b""

    def answer_late(self, answer):
        if self.config.slow_ms <= 0:
            answer()
            return

        def later():
            answer()
            return False
        GLib.timeout_add(self.config.slow_ms, later)

    def profile_for(self, sender, uuid):
        """The registered profile that gets a stream for the UUID: the
        caller's own, or with one registration per daemon whichever holds
        the UUID."""
        if (sender, uuid) in self.profiles:
            return sender, self.profiles[(sender, uuid)]
        if self.config.profile_per_daemon:
            for (owner, u), path in self.profiles.items():
                if u == uuid:
                    return owner, path
        return None, None

    def agent_for(self, sender):
        if sender in self.agents:
            return (sender, self.agents[sender])
        if self.default_agent:
            return (self.default_agent, self.agents[self.default_agent])
        return None

    def call_agent(self, agent, method, device_path, done):
        owner, path = agent
        obj = self.bus.get_object(owner, path, introspect=False)
        entry = {"method": method, "device": device_path}
        self.agent_log.append(entry)

        def answered(value=None):
            if isinstance(value, dbus.String):
                value = str(value)
            elif value is not None:
                value = int(value)
            entry["result"] = "answered"
            done(value, None)

        def failed(e):
            entry["result"] = e.get_dbus_name()
            done(None, e.get_dbus_name())

        getattr(obj, method)(dbus.ObjectPath(device_path), dbus_interface="org.bluez.Agent1",
                             reply_handler=answered, error_handler=failed, timeout=10)

    def command(self, line):
        req = json.loads(line)
        op = req.get("op")
        if op == "adapter":
            path = req.get("path", ADAPTER_PATH)
            if path not in self.adapters:
                adapter = Adapter(self, path, bool(req.get("powered", True)))
                self.adapters[path] = adapter
                self.root.InterfacesAdded(path, {ADAPTER: adapter.properties()})
            return path
        if op == "power":
            self.adapters[req.get("path", ADAPTER_PATH)].set_powered(bool(req["powered"]))
            return True
        if op == "config":
            for key, value in req.items():
                if key != "op":
                    if not hasattr(self.config, key):
                        raise ValueError("unknown setting " + key)
                    setattr(self.config, key, value)
            return True
        if op == "hold_profile":
            self.profiles[(OTHER_CLIENT, SPP_UUID)] = "/other/serial"
            return True
        if op == "connect_other":
            dev = self.devices[req["path"]]
            if dev.attempt is None and not dev.connected:
                dev.start_attempt(lambda: None, lambda e: None)
            return dev.connected
        if op == "subscribe_other":
            self.devices[req["path"]].chrcs[1].sessions.add(OTHER_CLIENT)
            return True
        if op == "log":
            return self.log
        if op == "add":
            dev = Device(self, req)
            self.devices[dev.path] = dev
            if dev.paired or not dev.visible:
                dev.export()
            return dev.path
        if op == "agent_log":
            return self.agent_log
        if op == "props":
            dev = self.devices[req["path"]]
            props = dict(dev.properties())
            return {"exported": dev.exported, "paired": bool(props["Paired"]),
                    "removed": req["path"] in self.removed}
        if op == "connections":
            return self.devices[req["path"]].connections
        if op == "hangup":
            dev = self.devices[req["path"]]
            for bridge in dev.bridges:
                bridge.hangup()
            dev.bridges = []
            return True
        if op == "off":
            dev = self.devices[req["path"]]
            dev.present = False
            if dev.connected:
                dev.set_connected(False)
            return True
        if op == "on":
            dev = self.devices[req["path"]]
            dev.present = True
            if dev.attempt is not None:
                dev.end_attempt(None)
            elif req.get("reconnect", False) and not dev.connected:
                dev.set_connected(True)
            return True
        if op == "notify":
            dev = self.devices[req["path"]]
            return dev.chrcs[1].notify(bytes.fromhex(req["hex"]))
        if op == "writes":
            return self.devices[req["path"]].writes
        if op == "gatt":
            dev = self.devices[req["path"]]
            return {"connected": dev.connected, "resolved": dev.resolved,
                    "sessions": len(dev.chrcs[1].sessions) + len(dev.chrcs[1].acquired) if dev.chrcs else 0,
                    "connects": dev.connect_calls,
                    "attempt": dev.attempt is not None,
                    "notifications": dev.chrcs[1].sent if dev.chrcs else 0,
                    "writes": len(dev.writes)}
        if op == "discoveries":
            return self.discoveries
        if op == "quit":
            self.loop.quit()
            return True
        raise ValueError("unknown op " + str(op))

    def on_stdin(self, channel, condition):
        # Unbuffered: several command lines may arrive in one read.
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.loop.quit()
            return False
        self.pending += data
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                answer = {"ok": True, "result": self.command(line.decode())}
            except Exception as e:  # the test sees what went wrong
                answer = {"ok": False, "error": repr(e)}
            print(json.dumps(answer), flush=True)
        return True

    def run(self):
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.on_stdin)
        print(json.dumps({"ok": True, "result": "ready"}), flush=True)
        self.loop.run()


if __name__ == "__main__":
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    StandIn().run()
