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
  {"op": "quit"}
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
SPP_UUID = "00001101-0000-1000-8000-00805f9b34fb"
PROTEUS_UUID = "6e400001-c352-11e5-953d-0002a5d5c51b"
ADAPTER_PATH = "/org/bluez/hci0"
ADVERTISE_MS = 150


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


class Device(dbus.service.Object):
    def __init__(self, standin, spec):
        self.standin = standin
        self.address = spec["address"].upper()
        self.path = ADAPTER_PATH + "/dev_" + self.address.replace(":", "_")
        self.kind = spec.get("kind", "classic")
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

    def unexport(self):
        if not self.exported:
            return
        for bridge in self.bridges:
            bridge.hangup()
        self.bridges = []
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
            "AddressType": dbus.String("public" if self.kind == "classic" else "random"),
            "Name": dbus.String(self.name),
            "Alias": dbus.String(self.name),
            "Paired": dbus.Boolean(self.paired),
            "Connected": dbus.Boolean(False),
            "Trusted": dbus.Boolean(False),
            "Adapter": dbus.ObjectPath(ADAPTER_PATH),
            "UUIDs": dbus.Array(self.uuids(), signature="s"),
            "ServicesResolved": dbus.Boolean(False),
        }
        if self.kind == "classic":
            props["Class"] = dbus.UInt32(0x1F00)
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

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == DEVICE else {}

    @dbus.service.method(DEVICE, in_signature="", out_signature="",
                         sender_keyword="sender", async_callbacks=("ok", "err"))
    def Pair(self, sender, ok, err):
        if self.paired:
            err(BluezError("AlreadyExists", "Already Exists"))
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
            if error is not None:
                err(BluezError("AuthenticationRejected", "agent said " + error))
                return
            expected = self.pin if self.kind == "classic" else int(self.pin)
            if answer != expected:
                err(BluezError("AuthenticationFailed", "Authentication Failed"))
                return
            self.set_paired(True)
            ok()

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
        profile = self.standin.profiles.get((sender, uuid.lower()))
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
        obj = self.standin.bus.get_object(sender, profile, introspect=False)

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

    def advertise(self):
        if self.exported and self.kind == "le" and self.visible and not self.paired:
            self.PropertiesChanged(DEVICE, {"RSSI": dbus.Int16(-61)}, [])


class GattService(dbus.service.Object):
    def __init__(self, standin, path):
        self.path = path
        self.device = path.rsplit("/", 1)[0]
        dbus.service.Object.__init__(self, standin.bus, path)

    def properties(self):
        return dbus.Dictionary({"UUID": dbus.String(PROTEUS_UUID), "Primary": dbus.Boolean(True),
                                "Device": dbus.ObjectPath(self.device)}, signature="sv")


class Adapter(dbus.service.Object):
    def __init__(self, standin):
        self.standin = standin
        self.transport = "auto"
        self.discovering = False
        self.timer = None
        dbus.service.Object.__init__(self, standin.bus, ADAPTER_PATH)

    def properties(self):
        return dbus.Dictionary({
            "Address": dbus.String("00:1A:7D:DA:71:13"),
            "Name": dbus.String("standin"),
            "Alias": dbus.String("standin"),
            "Powered": dbus.Boolean(True),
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
        if self.discovering:
            raise BluezError("InProgress", "Operation already in progress")
        self.discovering = True
        self.standin.discoveries += 1
        self.PropertiesChanged(ADAPTER, {"Discovering": dbus.Boolean(True)}, [])
        for dev in list(self.standin.devices.values()):
            if dev.visible and not dev.paired and self.matches(dev):
                dev.export()
        self.timer = GLib.timeout_add(ADVERTISE_MS, self.advertise)

    def matches(self, dev):
        if self.transport == "bredr":
            return dev.kind == "classic"
        if self.transport == "le":
            return dev.kind == "le"
        return True

    def advertise(self):
        for dev in list(self.standin.devices.values()):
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
        key = (sender, str(uuid).lower())
        if key in self.standin.profiles:
            raise BluezError("AlreadyExists", "Already Exists")
        self.standin.profiles[key] = str(path)

    @dbus.service.method(PROFILE_MANAGER, in_signature="o", out_signature="", sender_keyword="sender")
    def UnregisterProfile(self, path, sender):
        for key, value in list(self.standin.profiles.items()):
            if key[0] == sender and value == str(path):
                del self.standin.profiles[key]
                return
        raise BluezError("DoesNotExist", "Does Not Exist")


class Root(dbus.service.Object):
    def __init__(self, standin):
        self.standin = standin
        dbus.service.Object.__init__(self, standin.bus, "/")

    @dbus.service.method(OM, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        objects = {}
        if self.standin.adapter:
            objects[dbus.ObjectPath(ADAPTER_PATH)] = {ADAPTER: self.standin.adapter.properties()}
        for dev in self.standin.devices.values():
            if dev.exported:
                objects[dbus.ObjectPath(dev.path)] = {DEVICE: dev.properties()}
                if dev.gatt:
                    objects[dbus.ObjectPath(dev.gatt.path)] = {GATT_SERVICE: dev.gatt.properties()}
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
        self.adapter = None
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
            if self.adapter is None:
                self.adapter = Adapter(self)
                self.root.InterfacesAdded(ADAPTER_PATH, {ADAPTER: self.adapter.properties()})
            return ADAPTER_PATH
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
