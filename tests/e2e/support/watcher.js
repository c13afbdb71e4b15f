// A StatusNotifierWatcher owned by the test process on the run's private session bus, and readers
// for the items that register with it: their properties, their com.canonical.dbusmenu menu, and
// the calls a tray host makes (menu item events, Activate, ContextMenu, SecondaryActivate).
import { readFileSync } from 'node:fs';
import {
  Message,
  Variant,
  addMatch,
  call,
  connect,
  getAllProperties,
  getProperty,
  nameOwnerPid,
  unwrap,
} from './dbus.js';
import { until } from './wait.js';

const WATCHER_NAME = 'org.kde.StatusNotifierWatcher';
const WATCHER_PATH = '/StatusNotifierWatcher';
const WATCHER_IFACE = 'org.kde.StatusNotifierWatcher';
const ITEM_IFACE = 'org.kde.StatusNotifierItem';
const MENU_IFACE = 'com.canonical.dbusmenu';

const INTROSPECTION = `<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="${WATCHER_IFACE}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
</node>`;

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// One menu entry as {id, label, enabled, type, visible, childrenDisplay, toggleType, toggleState, children}.
export function menuNode([id, properties, children]) {
  const prop = (name, fallback) => (name in properties ? unwrap(properties[name]) : fallback);
  return {
    id,
    label: prop('label', ''),
    enabled: prop('enabled', true),
    type: prop('type', 'standard'),
    visible: prop('visible', true),
    childrenDisplay: prop('children-display', ''),
    toggleType: prop('toggle-type', ''),
    toggleState: prop('toggle-state', -1),
    children: children.map((child) => menuNode(unwrap(child))),
  };
}

// The shape tests compare: label, enabled and type of each entry, children where there are any.
export function menuShape(node) {
  return node.children.map((child) => {
    const entry = child.type === 'separator' ? { type: 'separator' } : { label: child.label, enabled: child.enabled };
    if (child.children.length || child.childrenDisplay === 'submenu') entry.children = menuShape(child);
    return entry;
  });
}

function findByLabel(node, label) {
  for (const child of node.children) {
    if (child.label === label) return child;
    const found = findByLabel(child, label);
    if (found) return found;
  }
  return null;
}

export class TrayItem {
  constructor(bus, { service, busName, path, sender, pid }) {
    Object.assign(this, { bus, service, busName, path, sender, pid });
  }

  get(name) {
    return getProperty(this.bus, this.busName, this.path, ITEM_IFACE, name);
  }

  // Title, XAyatanaLabel, the tooltip's title and the icon pixmaps, as a tray host reads them.
  async properties() {
    const all = await getAllProperties(this.bus, this.busName, this.path, ITEM_IFACE);
    const [iconName, pixmaps, title, description] = all.ToolTip ?? ['', [], '', ''];
    return {
      ...all,
      tooltip: { iconName, title, description, pixmaps },
      label: all.XAyatanaLabel,
      pixmaps: (all.IconPixmap ?? []).map(([width, height, bytes]) => ({ width, height, bytes })),
    };
  }

  async tooltip() {
    const [, , title] = await this.get('ToolTip');
    return title;
  }

  async menuPath() {
    return this.get('Menu');
  }

  async layout() {
    const [, layout] = await call(this.bus, this.busName, await this.menuPath(), MENU_IFACE, 'GetLayout', 'iias', [
      0,
      -1,
      [],
    ]);
    return menuNode(layout);
  }

  async menu() {
    return menuShape(await this.layout());
  }

  async menuItem(label) {
    const node = findByLabel(await this.layout(), label);
    if (!node) throw new Error(`no menu item labelled ${JSON.stringify(label)}`);
    return node;
  }

  // What a tray host does when the user picks an entry: the "clicked" event for its id.
  async clickMenuItem(label) {
    const node = await this.menuItem(label);
    const timestamp = Math.floor(Date.now() / 1000) >>> 0;
    await call(this.bus, this.busName, await this.menuPath(), MENU_IFACE, 'Event', 'isvu', [
      node.id,
      'clicked',
      new Variant('i', 0),
      timestamp,
    ]);
    return node;
  }

  activate(x = 0, y = 0) {
    return call(this.bus, this.busName, this.path, ITEM_IFACE, 'Activate', 'ii', [x, y]);
  }

  contextMenu(x = 0, y = 0) {
    return call(this.bus, this.busName, this.path, ITEM_IFACE, 'ContextMenu', 'ii', [x, y]);
  }

  secondaryActivate(x = 0, y = 0) {
    return call(this.bus, this.busName, this.path, ITEM_IFACE, 'SecondaryActivate', 'ii', [x, y]);
  }
}

export class TestWatcher {
  static async start() {
    const watcher = new TestWatcher(await connect());
    await watcher.#listen();
    return watcher;
  }

  constructor(bus) {
    this.bus = bus;
    this.items = new Map();
    this.registrations = [];
  }

  async #listen() {
    this.bus.addMethodHandler((msg) => this.#handle(msg));
    await addMatch(this.bus, "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'");
    this.bus.on('message', (msg) => {
      if (msg.type !== 4 || msg.member !== 'NameOwnerChanged' || msg.sender !== 'org.freedesktop.DBus') return;
      const [name, , newOwner] = msg.body;
      if (newOwner) return;
      for (const [key, item] of this.items) {
        if (item.sender === name || item.busName === name) {
          this.items.delete(key);
          this.#signal('StatusNotifierItemUnregistered', key);
        }
      }
    });
    const reply = await this.bus.requestName(WATCHER_NAME, 4 /* do not queue */);
    if (reply !== 1) throw new Error(`could not own ${WATCHER_NAME} (reply ${reply})`);
  }

  #signal(member, ...args) {
    this.bus.send(Message.newSignal(WATCHER_PATH, WATCHER_IFACE, member, 's'.repeat(args.length), args));
  }

  #properties() {
    return {
      RegisteredStatusNotifierItems: new Variant('as', [...this.items.keys()]),
      IsStatusNotifierHostRegistered: new Variant('b', true),
      ProtocolVersion: new Variant('i', 0),
    };
  }

  #handle(msg) {
    if (msg.path !== WATCHER_PATH) return false;
    const reply = (signature = '', body = []) => this.bus.send(Message.newMethodReturn(msg, signature, body));
    const fail = (name, text) => this.bus.send(Message.newError(msg, name, text));
    switch (`${msg.interface}.${msg.member}`) {
      case `${WATCHER_IFACE}.RegisterStatusNotifierItem`:
        this.#register(msg.sender, msg.body[0]).then(
          () => reply(),
          (err) => fail('org.freedesktop.DBus.Error.Failed', err.message),
        );
        return true;
      case `${WATCHER_IFACE}.RegisterStatusNotifierHost`:
        reply();
        return true;
      case 'org.freedesktop.DBus.Properties.Get': {
        const value = msg.body[0] === WATCHER_IFACE ? this.#properties()[msg.body[1]] : undefined;
        if (value) reply('v', [value]);
        else fail('org.freedesktop.DBus.Error.UnknownProperty', `no property ${msg.body[1]}`);
        return true;
      }
      case 'org.freedesktop.DBus.Properties.GetAll':
        reply('a{sv}', [msg.body[0] === WATCHER_IFACE ? this.#properties() : {}]);
        return true;
      case 'org.freedesktop.DBus.Introspectable.Introspect':
        reply('s', [INTROSPECTION]);
        return true;
      default:
        return false;
    }
  }

  async #register(sender, service) {
    const path = service.startsWith('/') ? service : '/StatusNotifierItem';
    const busName = service.startsWith('/') ? sender : service;
    const pid = await nameOwnerPid(this.bus, sender);
    const key = `${busName}${path}`;
    this.registrations.push({ key, service, sender, pid });
    const isNew = !this.items.has(key);
    this.items.set(key, new TrayItem(this.bus, { service, busName, path, sender, pid }));
    if (isNew) this.#signal('StatusNotifierItemRegistered', key);
  }

  // The item of the program under test: by pid, or else the one the WebDriver session started
  // (the program whose command line carries --automation).
  findItem({ pid } = {}) {
    for (const item of this.items.values()) {
      if (pid ? item.pid === pid : commandLine(item.pid).includes('--automation')) return item;
    }
    return null;
  }

  waitForItem({ pid, timeout = 15000 } = {}) {
    return until(() => this.findItem({ pid }), {
      timeout,
      message: `a tray item${pid ? ` of process ${pid}` : ' of the driven program'} to register`,
    });
  }

  async stop() {
    this.bus.disconnect();
  }
}

let current = null;
export async function startWatcher() {
  current ??= await TestWatcher.start();
  return current;
}
export async function stopWatcher() {
  await current?.stop();
  current = null;
}
export function watcher() {
  if (!current) throw new Error('the test watcher is not running (wdio.conf starts it before each session)');
  return current;
}
