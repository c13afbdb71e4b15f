// A desktop portal owned by the test process on the run's private session bus: the object
// /org/freedesktop/portal/desktop with GlobalShortcuts (and, when asked, the host registry), its
// Request and Session objects as the portal's interface files describe them. It records the
// calls it gets, answers BindShortcuts as configured, and sends Activated/Deactivated on command.
import { Message, Variant, connect } from './dbus.js';
import { until } from './wait.js';

const NAME = 'org.freedesktop.portal.Desktop';
const PATH = '/org/freedesktop/portal/desktop';
const SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts';
const REGISTRY = 'org.freedesktop.host.portal.Registry';
const REQUEST = 'org.freedesktop.portal.Request';

const introspection = ({ registry }) => `<node>
  <interface name="${SHORTCUTS}">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>${registry ? `
  <interface name="${REGISTRY}">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>` : ''}
</node>`;

// The sender part of a request or session path: ":1.42" is "1_42".
const senderPart = (sender) => sender.replace(/^:/, '').replaceAll('.', '_');
const unwrapAll = (dict) => Object.fromEntries(Object.entries(dict).map(([key, value]) => [key, value.value]));

export const DEFAULT_BEHAVIOUR = {
  registry: true,          // offers the host registry
  bindResponse: 0,         // BindShortcuts' response code
  unbound: [],             // ids left out of BindShortcuts' results
  sessionHandleAs: 'o',    // the session handle as an object path ('o') or a string ('s')
  trigger: (preferred) => preferred.replace('LOGO', 'Meta').replace('ALT', 'Alt').replace(/\+(\w)$/, (_, k) => `+${k.toUpperCase()}`),
};

export class TestPortal {
  static async start(behaviour = {}) {
    const portal = new TestPortal(await connect(), behaviour);
    portal.bus.addMethodHandler((msg) => portal.#handle(msg));
    const reply = await portal.bus.requestName(NAME, 4 /* do not queue */);
    if (reply !== 1) throw new Error(`could not own ${NAME} (reply ${reply})`);
    return portal;
  }

  constructor(bus, behaviour) {
    this.bus = bus;
    this.calls = [];      // {sender, member, body}
    this.sessions = new Map();  // sender -> session path
    this.configure(behaviour);
  }

  // How calls from now on are answered.
  configure(behaviour = {}) {
    this.behaviour = { ...DEFAULT_BEHAVIOUR, ...behaviour };
  }

  callsFrom(sender) {
    return this.calls.filter((entry) => entry.sender === sender);
  }

  // The first BindShortcuts call among the calls from index `since` on, once it has come.
  async waitForBind({ since = 0, timeout = 15000 } = {}) {
    return until(() => this.calls.slice(since).find((entry) => entry.member === 'BindShortcuts'), {
      timeout,
      message: 'a BindShortcuts call at the test portal',
    });
  }

  // What the desktop sends when the user presses the shortcut's keys (Activated) and lets them
  // go (Deactivated); `release: false` holds them.
  press(sender, id, { release = true } = {}) {
    this.#shortcutSignal(sender, id, 'Activated');
    if (release) this.release(sender, id);
  }

  release(sender, id) {
    this.#shortcutSignal(sender, id, 'Deactivated');
  }

  #shortcutSignal(sender, id, member) {
    const session = this.sessions.get(sender);
    if (!session) throw new Error(`no global-shortcuts session of ${sender}`);
    this.#signal(PATH, SHORTCUTS, member, 'osta{sv}', [session, id, BigInt(Date.now()) * 1000n, {}]);
  }

  #signal(path, iface, member, signature, body) {
    this.bus.send(Message.newSignal(path, iface, member, signature, body));
  }

  #handle(msg) {
    if (msg.path !== PATH) return false;
    const reply = (signature = '', body = []) => this.bus.send(Message.newMethodReturn(msg, signature, body));
    const fail = (name, text) => this.bus.send(Message.newError(msg, name, text));
    const member = `${msg.interface}.${msg.member}`;
    const { behaviour } = this;
    switch (member) {
      case 'org.freedesktop.DBus.Introspectable.Introspect':
        reply('s', [introspection(behaviour)]);
        return true;
      case `${REGISTRY}.Register`:
        if (!behaviour.registry) return false;
        this.#record(msg, { appId: msg.body[0] });
        reply();
        return true;
      case `${SHORTCUTS}.CreateSession`: {
        const options = unwrapAll(msg.body[0]);
        this.#record(msg, { options });
        const session = `${PATH}/session/${senderPart(msg.sender)}/${options.session_handle_token}`;
        this.sessions.set(msg.sender, session);
        this.#answer(msg, reply, options.handle_token, 0, {
          session_handle: new Variant(behaviour.sessionHandleAs, session),
        });
        return true;
      }
      case `${SHORTCUTS}.BindShortcuts`: {
        const [session, shortcuts, parentWindow, rawOptions] = msg.body;
        const options = unwrapAll(rawOptions);
        const asked = shortcuts.map(([id, properties]) => [id, unwrapAll(properties)]);
        this.#record(msg, { session, shortcuts: asked, parentWindow, options });
        if (this.sessions.get(msg.sender) !== session) {
          fail('org.freedesktop.DBus.Error.InvalidArgs', `no session ${session}`);
          return true;
        }
        const bound = asked
          .filter(([id]) => !behaviour.unbound.includes(id))
          .map(([id, properties]) => [id, {
            description: new Variant('s', properties.description),
            trigger_description: new Variant('s', behaviour.trigger(properties.preferred_trigger)),
          }]);
        this.#answer(msg, reply, options.handle_token, behaviour.bindResponse,
          behaviour.bindResponse === 0 ? { shortcuts: new Variant('a(sa{sv})', bound) } : {});
        return true;
      }
      default:
        return false;
    }
  }

  #record(msg, details) {
    this.calls.push({ sender: msg.sender, member: msg.member, ...details });
  }

  // The method's reply (the Request object's path), then the Request's Response.
  #answer(msg, reply, token, response, results) {
    const request = `${PATH}/request/${senderPart(msg.sender)}/${token}`;
    reply('o', [request]);
    this.#signal(request, REQUEST, 'Response', 'ua{sv}', [response, results]);
  }

  async stop() {
    await this.bus.releaseName(NAME).catch(() => {});
    this.bus.disconnect();
  }
}

let current = null;
export async function startPortal(behaviour) {
  current ??= await TestPortal.start(behaviour);
  return current;
}
export async function stopPortal() {
  await current?.stop();
  current = null;
}
export function portalRunning() {
  return current !== null;
}
export function portal() {
  if (!current) throw new Error('the test portal is not running');
  return current;
}
