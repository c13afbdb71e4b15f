// Time to the sign-in view as a user sees it, side by side: the program, a bare WebKitGTK window
// (the floor program) on the same page files, the same on a page that draws the sign-in view
// without script (the engine's own floor), and a Chromium app window on the page files over local
// HTTP. Each is started afresh (own HOME), alternately, and watched from the X server by
// paint_watch: when its window maps, when the spinner's teal (primary-500) and when the sign-in
// button's teal (primary-600) first cover some hundred pixels. Started by bench/paint.sh or
// bench/compare.sh inside the end-to-end environment (Xvfb, session bus, keyring).
// Usage: node bench/paint.mjs PROGRAM FLOOR PAINT_WATCH DIST
// Settings (environment): PAINT_ROUNDS (5), SETTLE_SECONDS (6: when the memory is read),
// CHROMIUM (/usr/bin/chromium; a missing one is left out), PAINT_TIMEOUT_SECONDS (20),
// PAINT_BUS ("own": each start gets a session bus of its own on which the credential store's daemon
// starts when first called, as on a desktop where nothing has asked for it yet; "harness": the
// environment's bus, whose keyring runs already), PAINT_ALSO (NAME=PROGRAM: one more program in the
// rounds, another build of it say, measured as the program is).
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { execFile, spawn } from 'node:child_process'
import { promisify } from 'node:util'
import { createServer } from 'node:http'
import { createInterface } from 'node:readline'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { isRunning, monotonicMs, processTree, treeMemoryKb } from './lib/proc.mjs'
import { median } from './lib/stats.mjs'

const [program, floor, watcher, dist] = process.argv.slice(2)
const setting = (name, fallback) => Number(process.env[name] ?? fallback)
const rounds = setting('PAINT_ROUNDS', 5)
const settleMs = setting('SETTLE_SECONDS', 6) * 1000
const timeoutMs = setting('PAINT_TIMEOUT_SECONDS', 20) * 1000
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium'
const haveChromium = existsSync(chromium)
const ownBus = (process.env.PAINT_BUS ?? 'own') === 'own'

// The colours of the look's primary scale, and how many pixels of each count as shown: the
// spinner's ring (about 300 pixels drawn), the sign-in button (thousands).
const WATCHES = ['signin=0d9488:400', 'spinner=14b8a6:100']
const WINDOW = { width: 400, height: 600 }

const work = mkdtempSync(path.join(tmpdir(), 'tidvara-paint-'))
process.on('exit', () => rmSync(work, { recursive: true, force: true }))

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
function serve(root) {
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname)
    const file = path.join(root, name === '/' ? 'index.html' : name)
    if (!file.startsWith(root) || !existsSync(file)) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' })
    response.end(readFileSync(file))
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

const chromiumFlags = (profile) => [
  '--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic', `--user-data-dir=${profile}`,
  `--window-size=${WINDOW.width},${WINDOW.height}`, '--window-position=0,0',
]

// The page files with the sign-in view as the page leaves it, without its script: what the engine
// costs when no script has to run first. Taken from Chromium's rendering of the page.
// Not a blocking call: this process serves the page meanwhile.
async function staticSignInDir(url) {
  const profile = mkdtempSync(path.join(work, 'dump-'))
  const { stdout: html } = await promisify(execFile)(chromium, [
    ...chromiumFlags(profile), '--headless', '--timeout=3000', '--dump-dom', url,
  ], { maxBuffer: 1 << 24 })
  if (!html.includes('id="email"')) throw new Error('the page did not show the sign-in view headless')
  const dir = path.join(work, 'static')
  mkdirSync(dir)
  writeFileSync(path.join(dir, 'index.html'), '<!DOCTYPE html>\n' + html.replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, ''))
  symlinkSync(path.join(dist, 'assets'), path.join(dir, 'assets'))
  return dir
}

const server = await serve(path.resolve(dist))
const pageUrl = `http://127.0.0.1:${server.address().port}/`
const variants = [
  { name: 'program', command: () => [program] },
  // With the program's own setting: compositing under software rendering holds the first paint back.
  { name: 'WebKitGTK, page files', command: () => [floor, '--acceleration=never', `--page-dir=${path.resolve(dist)}`] },
]
if (process.env.PAINT_ALSO) {
  const [name, binary] = process.env.PAINT_ALSO.split('=')
  variants.splice(1, 0, { name, command: () => [binary] })
}
if (haveChromium) {
  const staticDir = await staticSignInDir(pageUrl)
  variants.push(
    { name: 'WebKitGTK, sign-in without script', command: () => [floor, '--acceleration=never', `--page-dir=${staticDir}`] },
    { name: 'Chromium --app, page files', command: (home) => [chromium, ...chromiumFlags(`${home}/profile`), `--app=${pageUrl}`] },
  )
} else {
  console.error(`paint: no ${chromium}; Chromium and the page without script are left out`)
}

// A session bus that starts the credential store's daemon on the first call for it, by the
// system's own service file, as a desktop's bus does; nothing else is started on demand.
const SECRETS_SERVICE = '/usr/share/dbus-1/services/org.freedesktop.secrets.service'
async function sessionBus(home, env) {
  const config = `${home}/session.conf`
  const services = `${home}/services`
  mkdirSync(services)
  if (existsSync(SECRETS_SERVICE)) writeFileSync(`${services}/${path.basename(SECRETS_SERVICE)}`, readFileSync(SECRETS_SERVICE))
  const harness = readFileSync(new URL('../tests/session-bus.conf', import.meta.url), 'utf8')
  writeFileSync(config, harness.replace('<auth>', `<servicedir>${services}</servicedir><auth>`))
  const socket = `${home}/bus`
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, `--address=unix:path=${socket}`, '--nofork'], {
    env, stdio: 'ignore',
  })
  const deadline = monotonicMs() + 5000
  while (!existsSync(socket)) {
    if (monotonicMs() > deadline) throw new Error('the session bus did not start')
    await sleep(5)
  }
  return { address: `unix:path=${socket}`, pid: daemon.pid }
}

async function launchEnvironment(home) {
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: `${home}/.config`, XDG_DATA_HOME: `${home}/.local/share`,
    XDG_CACHE_HOME: `${home}/.cache`,
  }
  if (!ownBus) return { env }
  // Also the runtime directory: the keyring's daemon finds a running one of the harness there.
  env.XDG_RUNTIME_DIR = `${home}/runtime`
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 })
  const bus = await sessionBus(home, env)
  return { env: { ...env, DBUS_SESSION_BUS_ADDRESS: bus.address }, bus: bus.pid }
}

function watch(variant, home, env) {
  const child = spawn(watcher, [String(timeoutMs), ...WATCHES, '--', ...variant.command(home)], {
    env, stdio: ['ignore', 'pipe', 'ignore'],
  })
  const seen = {}
  let resolvePid
  const pid = new Promise((resolve) => (resolvePid = resolve))
  const lines = createInterface({ input: child.stdout })
  lines.on('line', (line) => {
    const [name, value] = line.split(' ')
    if (name === 'pid') resolvePid(Number(value))
    else seen[name] = value === '-' ? undefined : Number(value)
  })
  const done = new Promise((resolve) => child.on('close', () => resolve(seen)))
  return { pid, done }
}

async function end(pid) {
  const tree = processTree(pid)
  for (const member of tree) try { process.kill(member, 'SIGTERM') } catch {}
  const deadline = monotonicMs() + 5000
  while (tree.some(isRunning) && monotonicMs() < deadline) await sleep(20)
  for (const member of tree.filter(isRunning)) try { process.kill(member, 'SIGKILL') } catch {}
  // The children were the watcher's: reaped by init once it ended.
  while (tree.some(isRunning)) await sleep(20)
}

async function measure(variant) {
  const home = mkdtempSync(path.join(work, 'home-'))
  const { env, bus } = await launchEnvironment(home)
  const started = monotonicMs()
  const { pid, done } = watch(variant, home, env)
  const programPid = await pid
  const seen = await done
  await sleep(Math.max(0, started + settleMs - monotonicMs()))
  const memory = treeMemoryKb(programPid)
  await end(programPid)
  // With the services it started.
  if (bus) await end(bus)
  rmSync(home, { recursive: true, force: true })
  return { ...seen, pss: memory.pss / 1024, dirty: memory.dirty / 1024 }
}

const results = new Map(variants.map((variant) => [variant.name, []]))
for (let round = 0; round < rounds; round++) {
  // Every other round in the opposite order: none always follows the same one.
  for (const variant of round % 2 ? [...variants].reverse() : variants) {
    const result = await measure(variant)
    if (result.spinner !== undefined && result.signin !== undefined) result.gap = result.signin - result.spinner
    results.get(variant.name).push(result)
    const ms = (value) => (value === undefined ? '–' : value.toFixed(0))
    console.error(`paint round ${round + 1} ${variant.name}: mapped ${ms(result.mapped)} ms, ` +
      `spinner ${ms(result.spinner)} ms, sign-in ${ms(result.signin)} ms, PSS ${result.pss.toFixed(1)} MiB, ` +
      `private dirty ${result.dirty.toFixed(1)} MiB`)
  }
}
server.close()

const columns = variants.map((variant) => variant.name)
const values = (name, key) => results.get(name).map((r) => r[key]).filter((value) => value !== undefined)
const cell = (list, digits = 0) => (list.length ? median(list).toFixed(digits) : '–')
const spread = (list) => (list.length ? ` (${Math.min(...list).toFixed(0)}–${Math.max(...list).toFixed(0)})` : '')
const ratio = (name, key) => {
  const mine = median(values('program', key))
  const theirs = median(values(name, key))
  return Number.isFinite(mine / theirs) ? (mine / theirs).toFixed(2) : '–'
}
const others = columns.slice(1)
console.log(`\n| from process start, ${rounds} rounds | ${columns.join(' | ')} | ` +
  `${others.map((name) => `program / ${name}`).join(' | ')} |`)
console.log(`|---|${columns.map(() => '---:').join('|')}|${others.map(() => '---:').join('|')}|`)
const rows = [
  { label: 'window mapped (ms, median)', key: 'mapped' },
  { label: 'spinner painted (ms, median)', key: 'spinner' },
  { label: 'sign-in view painted (ms, median (min–max))', key: 'signin', spread: true },
  { label: 'spinner to sign-in view, each start (ms, median)', key: 'gap' },
  { label: `PSS at ${settleMs / 1000} s (MiB)`, key: 'pss', digits: 1 },
  { label: `private dirty at ${settleMs / 1000} s (MiB)`, key: 'dirty', digits: 1 },
]
for (const row of rows) {
  const cells = columns.map((name) => {
    const list = values(name, row.key)
    return cell(list, row.digits) + (row.spread ? spread(list) : '')
  })
  console.log(`| ${row.label} | ${cells.join(' | ')} | ${others.map((name) => ratio(name, row.key)).join(' | ')} |`)
}
