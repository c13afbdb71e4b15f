// Small helpers over dbus-next's message level, which the watcher needs anyway (it must see the
// sender of a call) and which keeps the readers free of introspection.
import dbus from 'dbus-next';

export const { Message, Variant } = dbus;

export async function connect(address = process.env.DBUS_SESSION_BUS_ADDRESS) {
  const bus = dbus.sessionBus({ busAddress: address });
  if (!bus.name) {
    await new Promise((resolve, reject) => {
      bus.once('connect', resolve);
      bus.once('error', reject);
    });
  }
  // A lost connection at the end of a run is no test failure.
  bus.on('error', () => {});
  return bus;
}

export async function call(bus, destination, path, iface, member, signature = '', body = []) {
  const reply = await bus.call(new Message({ destination, path, interface: iface, member, signature, body }));
  return reply.body;
}

export const unwrap = (value) => (value instanceof Variant ? unwrap(value.value) : value);

export async function getProperty(bus, destination, path, iface, name) {
  const [value] = await call(bus, destination, path, 'org.freedesktop.DBus.Properties', 'Get', 'ss', [iface, name]);
  return unwrap(value);
}

export async function getAllProperties(bus, destination, path, iface) {
  const [values] = await call(bus, destination, path, 'org.freedesktop.DBus.Properties', 'GetAll', 's', [iface]);
  return Object.fromEntries(Object.entries(values).map(([key, value]) => [key, unwrap(value)]));
}

const DBUS = ['org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus'];

export async function nameOwnerPid(bus, name) {
  const [pid] = await call(bus, ...DBUS, 'GetConnectionUnixProcessID', 's', [name]);
  return pid;
}

export async function nameHasOwner(bus, name) {
  const [owned] = await call(bus, ...DBUS, 'NameHasOwner', 's', [name]);
  return owned;
}

export async function addMatch(bus, rule) {
  await call(bus, ...DBUS, 'AddMatch', 's', [rule]);
}
