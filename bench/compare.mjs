// Runs the program and the bare web-view floor alternately and prints, per figure, the median of
// each and the ratio program / floor. Started by bench/compare.sh inside the prepared environment.
// Usage: node bench/compare.mjs PROGRAM FLOOR DIST
// Settings (environment): ROUNDS (5), SETTLE_SECONDS (6), CALLS (1000), CPU_SECONDS (60), CPU_ROUNDS (1),
// SMAPS_DIR (unset: when set, each process's /proc/PID/smaps is copied there at the memory moment).
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { setTimeout as sleep } from 'node:timers/promises'
import {
  bootNowMs,
  isRunning,
  monotonicMs,
  monotonicToBootMs,
  newestProcessOf,
  processStartBootMs,
  ticksPerSecond,
  treeCpuTicks,
  treeMemoryKb,
} from './lib/proc.mjs'
import { median } from './lib/stats.mjs'
import { pageSizes } from './lib/page_sizes.mjs'

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url))
const { remote } = require('webdriverio')

const [program, floor, dist] = process.argv.slice(2)
const setting = (name, fallback) => Number(process.env[name] ?? fallback)
const rounds = setting('ROUNDS', 5)
const settleMs = setting('SETTLE_SECONDS', 6) * 1000
const calls = setting('CALLS', 1000)
const cpuSeconds = setting('CPU_SECONDS', 60)
const cpuRounds = setting('CPU_ROUNDS', 1)
const port = Number(process.env.TIDVARA_E2E_DRIVER_PORT)
const marks = process.env.BENCH_MARKS
const smapsDir = process.env.SMAPS_DIR

const variants = [
  { name: 'program', binary: program, args: ['--automation'] },
  { name: 'floor', binary: floor, args: ['--automation'] },
  { name: 'floor, never', binary: floor, args: ['--automation', '--acceleration=never'] },
]

async function until(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(20)
  }
}

function firstCommandBootMs() {
  if (!existsSync(marks)) return undefined
  const line = /^first-command (\d+)$/m.exec(readFileSync(marks, 'utf8'))
  return line ? Number(line[1]) / 1000 : undefined
}

// The page's time origin on the boot clock, from its performance.now() (monotonic, as ours is; its
// timeOrigin is on the wall clock, which may step during a run): the call with the shortest round
// trip, whose answer came at its middle give or take half of it.
async function pageOriginBootMs(browser) {
  let best
  for (let i = 0; i < 5; i++) {
    const before = monotonicMs()
    const pageNow = await browser.execute(() => performance.now())
    const after = monotonicMs()
    if (!best || after - before < best.trip)
      best = { trip: after - before, origin: monotonicToBootMs((before + after) / 2) - pageNow }
  }
  return best.origin
}

// The page's clock is coarse (1 ms), so each sample is a batch of sequential calls.
function roundTrips(browser) {
  return browser.executeAsync(async (count, done) => {
    const bridge = window.__TIDVARA_BRIDGE__
    const batch = 50
    const times = []
    for (let i = 0; i < count; i += batch) {
      const start = performance.now()
      for (let j = 0; j < batch; j++) await bridge.invoke('get_app_version', {})
      times.push((performance.now() - start) / batch)
    }
    done(times)
  }, calls)
}

// CPU share of one core over the window, with the window unmapped as when it is hidden.
async function cpuShare(pid) {
  for (const window of execFileSync('xdotool', ['search', '--pid', String(pid)]).toString().split('\n'))
    if (window) execFileSync('xdotool', ['windowunmap', window])
  const before = treeCpuTicks(pid)
  const start = bootNowMs()
  await sleep(cpuSeconds * 1000)
  const after = treeCpuTicks(pid)
  const elapsedMs = bootNowMs() - start
  let ticks = 0
  for (const [child, total] of after) ticks += total - (before.get(child) ?? 0)
  return ((ticks / ticksPerSecond) * 1000 * 100) / elapsedMs
}

function keepSmaps(processes, label) {
  mkdirSync(smapsDir, { recursive: true })
  for (const { pid, name } of processes)
    // A copy would read the file's size, which /proc gives as 0.
    writeFileSync(`${smapsDir}/${label}-${name}.smaps`, readFileSync(`/proc/${pid}/smaps`))
}

async function measure(variant, round) {
  rmSync(marks, { force: true })
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'error',
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: variant.binary, args: variant.args },
    },
  })
  const pid = newestProcessOf(variant.binary)
  const result = {}
  try {
    const startMs = processStartBootMs(pid)
    const page = await until(
      () => browser.execute(() => {
        const paint = performance.getEntriesByType('paint')[0]
        const [load] = performance.getEntriesByType('navigation')
        return paint && { paint: paint.startTime, parsed: load?.domContentLoadedEventEnd }
      }),
      20000, 'the first paint')
    // Where the time goes: the native side until the page is asked for, then the page.
    result.navigation = (await pageOriginBootMs(browser)) - startMs
    result.parsed = result.navigation + page.parsed
    result.paint = result.navigation + page.paint
    // A page that sends no command at start has no such moment.
    const command = await until(firstCommandBootMs, 5000, 'the first command').catch(() => undefined)
    if (command !== undefined) result.interactive = command - startMs
    await sleep(Math.max(0, startMs + settleMs - bootNowMs()))
    const memory = treeMemoryKb(pid)
    result.pss = memory.pss / 1024
    result.uss = memory.uss / 1024
    result.dirty = memory.dirty / 1024
    result.processes = memory.processes
    if (smapsDir) keepSmaps(memory.processes, `${variant.name.replace(/\W+/g, '-')}-${round + 1}`)
    result.roundTrips = await roundTrips(browser)
    if (round < cpuRounds && cpuSeconds > 0) result.cpu = await cpuShare(pid)
  } finally {
    await browser.deleteSession().catch(() => {})
    await until(() => !isRunning(pid), 15000, `${variant.name} to end`).catch(() => process.kill(pid, 'SIGKILL'))
  }
  return result
}

const results = new Map(variants.map((variant) => [variant.name, []]))
for (let round = 0; round < rounds; round++) {
  for (const variant of variants) {
    const result = await measure(variant, round)
    results.get(variant.name).push(result)
    console.error(`round ${round + 1} ${variant.name}: paint ${result.paint.toFixed(0)} ms, ` +
      `interactive ${result.interactive?.toFixed(0) ?? '-'} ms, PSS ${result.pss.toFixed(1)} MiB, ` +
      `USS ${result.uss.toFixed(1)} MiB, round trip ${(median(result.roundTrips) * 1000).toFixed(0)} µs` +
      (result.cpu === undefined ? '' : `, CPU ${result.cpu.toFixed(2)} %`))
  }
}

const figures = [
  { label: 'process start → page requested (ms)', of: (r) => [r.navigation], digits: 0 },
  { label: 'process start → page parsed, scripts run (ms)', of: (r) => [r.parsed], digits: 0 },
  { label: 'process start → first paint (ms)', of: (r) => [r.paint], digits: 0 },
  { label: 'process start → first command at the shell (ms)', of: (r) => [r.interactive], digits: 0 },
  { label: `PSS of the process tree after ${settleMs / 1000} s (MiB)`, of: (r) => [r.pss], digits: 1 },
  { label: `USS of the process tree after ${settleMs / 1000} s (MiB)`, of: (r) => [r.uss], digits: 1 },
  { label: `private dirty of the process tree after ${settleMs / 1000} s (MiB)`, of: (r) => [r.dirty], digits: 1 },
  { label: 'bridge round trip, sequential calls (µs)', of: (r) => r.roundTrips.map((ms) => ms * 1000), digits: 0 },
  { label: `CPU over ${cpuSeconds} s, window hidden, idle (% of a core)`, of: (r) => [r.cpu], digits: 2 },
]
const columns = variants.map((variant) => variant.name)
const cell = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '–')
console.log(`| figure | ${columns.join(' | ')} | program / floor | program / floor, never |`)
console.log(`|---|${columns.map(() => '---:').join('|')}|---:|---:|`)
for (const figure of figures) {
  const medians = columns.map((name) =>
    median(results.get(name).flatMap(figure.of).filter((value) => value !== undefined)))
  const [mine, floorOn, floorNever] = medians
  console.log(`| ${figure.label} | ${medians.map((value) => cell(value, figure.digits)).join(' | ')} | ` +
    `${cell(mine / floorOn, 2)} | ${cell(mine / floorNever, 2)} |`)
}

console.log('\nMemory by process, last round (PSS / USS MiB):')
for (const name of columns) {
  const last = results.get(name).at(-1)
  console.log(`- ${name}: ` + last.processes.map((p) =>
    `${p.name} ${(p.pss / 1024).toFixed(1)} / ${(p.uss / 1024).toFixed(1)}`).join(', '))
}

const sizes = pageSizes(dist)
console.log('\n| page file | bytes | brotli bytes |\n|---|---:|---:|')
for (const file of sizes) console.log(`| ${file.key} | ${file.raw} | ${file.brotli} |`)
const sum = (key) => sizes.reduce((total, file) => total + file[key], 0)
console.log(`| sum | ${sum('raw')} | ${sum('brotli')} (${(sum('brotli') / 1024).toFixed(1)} KiB) |`)
