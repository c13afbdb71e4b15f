// A desktop portal owned by the test process on the run's private session bus: the object
// /org/freedesktop/portal/desktop with GlobalShortcuts (and, when asked, the host registry), its
// Request and Session objects as the portal's interface files describe them. It records the
// calls it gets, answers CreateSession, ListShortcuts and BindShortcuts as configured (for all
// callers, or for one process), and sends Activated/Deactivated and ShortcutsChanged on command.
import { Message, Variant, connect, nameOwnerPid } from './dbus.js';
import { until } from './wait.js';

const NAME = 'org.freedesktop.portal.Desktop';
const PATH = '/org/freedesktop/portal/desktop';
const SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts';
const REGISTRY = 'org.freedesktop.host.portal.Registry';
const REQUEST = 'org.freedesktop.portal.Request';

const introspection = ({ registry }) => `<node>
  <interface name="${SHORTCUTS}">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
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
  create: 'answer',        // CreateSession: 'answer', 'error' (an error reply), 'silent' (no Response)
  // ListShortcuts: 'held' (what the session's binds gave it), 'all' (every shortcut CreateSession
  // named, as backends of the interface's earlier form hold them), 'some' (all but the last),
  // 'none', 'error', 'malformed' (a Response of type (s)), 'mistyped' (its shortcuts of type as),
  // 'silent'
  list: 'held',
  bind: 'answer',          // BindShortcuts: 'answer', 'error', 'malformed' (a Response of type (s)), 'silent'
  bindDelay: 0,            // ms between BindShortcuts' reply and its Response
  bindResponse: 0,         // BindShortcuts' response code
  unbound: [],             // ids left out of BindShortcuts' results
  sessionHandleAs: 'o',    // the session handle as an object path ('o') or a string ('s')
  errorText: null,         // the text of the error replies, in place of the test portal's own
  trigger: (preferred) => preferred.replace('LOGO', 'Meta').replace('ALT', 'Alt').replace(/\+(\w)$/, (_, k) => `+${k.toUpperCase()}`),
};

const MEMBERS = [
  'org.freedesktop.DBus.Introspectable.Introspect', `${REGISTRY}.Register`, `${SHORTCUTS}.CreateSession`,
  `${SHORTCUTS}.ListShortcuts`, `${SHORTCUTS}.BindShortcuts`, 'org.freedesktop.portal.Session.Close',
];
// A shortcut list as the program sends it, properties unwrapped.
const shortcutList = (list) => list.map(([id, properties]) => [id, unwrapAll(properties)]);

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
    this.calls = [];      // {sender, member, ...}
    this.sessions = new Map();  // sender -> session path
    this.named = new Map();     // session path -> the shortcuts CreateSession named
    this.held = new Map();      // session path -> the shortcuts its binds gave it, as answered
    this.byPid = new Map();     // process id -> behaviour of its own
    this.pids = new Map();      // sender -> its process id, once asked
    this.configure(behaviour);
  }

  // How calls from now on are answered; `pid`: only the calls of that process (set it before the
  // process can call, right after starting it).
  configure(behaviour = {}, { pid } = {}) {
    const full = { ...DEFAULT_BEHAVIOUR, ...behaviour };
    if (pid === undefined) this.behaviour = full;
    else this.byPid.set(pid, full);
  }

  callsFrom(sender) {
    return this.calls.filter((entry) => entry.sender === sender);
  }

  // The first call of `member` among the calls from index `since` on (of `pid` alone, if given),
  // once it has come.
  async waitForCall(member, { since = 0, pid, timeout = 15000 } = {}) {
    return until(() => this.calls.slice(since).find((entry) => entry.member === member && (pid === undefined || entry.pid === pid)), {
      timeout,
      message: `a ${member} call at the test portal`,
    });
  }

  async waitForBind(options) {
    return this.waitForCall('BindShortcuts', options);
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

  // Activated on any session path, also one this portal never made.
  activate(session, id) {
    this.#signal(PATH, SHORTCUTS, 'Activated', 'osta{sv}', [session, id, BigInt(Date.now()) * 1000n, {}]);
  }

  // The desktop's shortcut settings gave the shortcuts of `sender`'s session new triggers.
  changeTriggers(sender, triggers) {
    const list = Object.entries(triggers).map(([id, trigger]) => [id, { trigger_description: new Variant('s', trigger) }]);
    this.#signal(PATH, SHORTCUTS, 'ShortcutsChanged', 'oa(sa{sv})', [this.#session(sender), list]);
  }

  // `count` ShortcutsChanged, the i-th with the triggers `triggers(i)`, sent in batches so that
  // the test goes on meanwhile; resolves once all are handed to the bus.
  async floodTriggers(sender, count, triggers) {
    for (let i = 0; i < count; i += 1) {
      this.changeTriggers(sender, triggers(i));
      if (i % 500 === 499) await new Promise((resolve) => setImmediate(resolve));
    }
  }

  #session(sender) {
    const session = this.sessions.get(sender);
    if (!session) throw new Error(`no global-shortcuts session of ${sender}`);
    return session;
  }

  #shortcutSignal(sender, id, member) {
    this.#signal(PATH, SHORTCUTS, member, 'osta{sv}', [this.#session(sender), id, BigInt(Date.now()) * 1000n, {}]);
  }

  #signal(path, iface, member, signature, body) {
    this.bus.send(Message.newSignal(path, iface, member, signature, body));
  }

  #handle(msg) {
    if (!msg.path?.startsWith(PATH) || !MEMBERS.includes(`${msg.interface}.${msg.member}`)) return false;
    this.#dispatch(msg).catch((error) => this.bus.send(Message.newError(msg, 'org.freedesktop.DBus.Error.Failed', String(error))));
    return true;
  }

  async #pidOf(sender) {
    if (!this.pids.has(sender)) this.pids.set(sender, await nameOwnerPid(this.bus, sender).catch(() => null));
    return this.pids.get(sender);
  }

  async #dispatch(msg) {
    const pid = this.byPid.size ? await this.#pidOf(msg.sender) : undefined;
    const behaviour = this.byPid.get(pid) ?? this.behaviour;
    const reply = (signature = '', body = []) => this.bus.send(Message.newMethodReturn(msg, signature, body));
    const fail = (name, text) => this.bus.send(Message.newError(msg, name, behaviour.errorText ?? text));
    const record = (details) => this.calls.push({ sender: msg.sender, pid, member: msg.member, ...details });
    switch (`${msg.interface}.${msg.member}`) {
      case 'org.freedesktop.DBus.Introspectable.Introspect':
        return reply('s', [introspection(behaviour)]);
      case `${REGISTRY}.Register`:
        if (!behaviour.registry) return fail('org.freedesktop.DBus.Error.UnknownMethod', 'no host registry');
        record({ appId: msg.body[0] });
        return reply();
      case 'org.freedesktop.portal.Session.Close':
        record({ session: msg.path });
        return reply();
      case `${SHORTCUTS}.CreateSession`: {
        const options = unwrapAll(msg.body[0]);
        if (options.shortcuts) options.shortcuts = shortcutList(options.shortcuts);
        record({ options });
        if (behaviour.create === 'error') return fail('org.freedesktop.portal.Error.Failed', 'the test portal fails CreateSession');
        const session = `${PATH}/session/${senderPart(msg.sender)}/${options.session_handle_token}`;
        this.sessions.set(msg.sender, session);
        this.named.set(session, options.shortcuts ?? []);
        this.held.delete(session);
        return this.#answer(msg, reply, options.handle_token, behaviour.create, 0, {
          session_handle: new Variant(behaviour.sessionHandleAs, session),
        });
      }
      case `${SHORTCUTS}.ListShortcuts`: {
        const [session, rawOptions] = msg.body;
        const options = unwrapAll(rawOptions);
        record({ session, options });
        if (this.sessions.get(msg.sender) !== session) return fail('org.freedesktop.DBus.Error.InvalidArgs', `no session ${session}`);
        if (behaviour.list === 'error') return fail('org.freedesktop.portal.Error.Failed', 'the test portal fails ListShortcuts');
        const named = this.#described(this.named.get(session), behaviour);
        const listed = {
          held: this.held.get(session) ?? [],
          all: named,
          some: named.slice(0, -1),
        }[behaviour.list] ?? [];
        const results = behaviour.list === 'mistyped'
          ? { shortcuts: new Variant('as', listed.map(([id]) => id)) }
          : { shortcuts: new Variant('a(sa{sv})', listed) };
        const how = ['malformed', 'silent'].includes(behaviour.list) ? behaviour.list : 'answer';
        return this.#answer(msg, reply, options.handle_token, how, 0, results);
      }
      case `${SHORTCUTS}.BindShortcuts`: {
        const [session, shortcuts, parentWindow, rawOptions] = msg.body;
        const options = unwrapAll(rawOptions);
        const asked = shortcutList(shortcuts);
        record({ session, shortcuts: asked, parentWindow, options });
        if (this.sessions.get(msg.sender) !== session) return fail('org.freedesktop.DBus.Error.InvalidArgs', `no session ${session}`);
        if (behaviour.bind === 'error') return fail('org.freedesktop.portal.Error.Failed', 'the test portal fails BindShortcuts');
        const bound = this.#described(asked.filter(([id]) => !behaviour.unbound.includes(id)), behaviour);
        if (behaviour.bind === 'answer' && behaviour.bindResponse === 0) this.held.set(session, bound);
        if (behaviour.bindDelay) await new Promise((resolve) => setTimeout(resolve, behaviour.bindDelay));
        return this.#answer(msg, reply, options.handle_token, behaviour.bind, behaviour.bindResponse,
          behaviour.bindResponse === 0 ? { shortcuts: new Variant('a(sa{sv})', bound) } : {});
      }
      default:
        return undefined;
    }
  }

  // Shortcuts as the program sent them, as a backend answers them: with the triggers it chose.
  #described(shortcuts, behaviour) {
    return shortcuts.map(([id, properties]) => [id, {
      description: new Variant('s', properties.description),
      trigger_description: new Variant('s', behaviour.trigger(properties.preferred_trigger)),
    }]);
  }

  // The method's reply (the Request object's path), then, as `how` says, the Request's Response.
  #answer(msg, reply, token, how, response, results) {
    const request = `${PATH}/request/${senderPart(msg.sender)}/${token}`;
    reply('o', [request]);
    if (how === 'answer') this.#signal(request, REQUEST, 'Response', 'ua{sv}', [response, results]);
    if (how === 'malformed') this.#signal(request, REQUEST, 'Response', 's', ['no results']);
  }

  // `busGone`: the bus it was on has ended, and nothing can be asked of it.
  async stop({ busGone = false } = {}) {
    if (!busGone) await this.bus.releaseName(NAME).catch(() => {});
    this.bus.disconnect();
  }
}

let current = null;
export async function startPortal(behaviour) {
  current ??= await TestPortal.start(behaviour);
  return current;
}
export async function stopPortal(options) {
  await current?.stop(options);
  current = null;
}
export function portalRunning() {
  return current !== null;
}
export function portal() {
  if (!current) throw new Error('the test portal is not running');
  return current;
}
