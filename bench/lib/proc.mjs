// What the benchmarks read from /proc: start times on the boot clock, the process tree, its memory
// and its CPU time.
import { readdirSync, readFileSync, realpathSync } from 'node:fs'
import { execFileSync } from 'node:child_process'

export const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim())

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  // Fields after the command name, which may hold spaces and parentheses; the state is field 3.
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ')
}

const field = (fields, number) => Number(fields[number - 3])

function pids() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number)
}

function tryRead(read) {
  try {
    return read()
  } catch {
    return undefined // the process ended meanwhile
  }
}

// Milliseconds on the boot clock (the clock of /proc/uptime and of process start times).
const uptimeMs = () => Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000

// The monotonic clock, which a step of the wall clock does not move; so is the page's
// performance.now(), unlike its performance.timeOrigin and Date.now().
export const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6

// The offset from the monotonic clock to the boot clock, which part only while the machine
// sleeps. /proc/uptime shows hundredths, so wait for its next step: at that instant the two
// clocks are read together.
function monotonicToBootOffsetMs() {
  const first = uptimeMs()
  let now = first
  while (now === first) now = uptimeMs()
  return now - monotonicMs()
}

let offset
export function monotonicToBootMs(ms) {
  offset ??= monotonicToBootOffsetMs()
  return ms + offset
}

export const bootNowMs = () => monotonicToBootMs(monotonicMs())

export function processStartBootMs(pid) {
  return (field(statFields(pid), 22) / ticksPerSecond) * 1000
}

// The newest process running this executable.
export function newestProcessOf(binary) {
  const wanted = realpathSync(binary)
  let found
  for (const pid of pids()) {
    const exe = tryRead(() => realpathSync(`/proc/${pid}/exe`))
    if (exe !== wanted) continue
    const start = tryRead(() => processStartBootMs(pid))
    if (start !== undefined && (!found || start > found.start)) found = { pid, start }
  }
  return found?.pid
}

export function processTree(root) {
  const children = new Map()
  for (const pid of pids()) {
    const parent = tryRead(() => field(statFields(pid), 4))
    if (parent === undefined) continue
    if (!children.has(parent)) children.set(parent, [])
    children.get(parent).push(pid)
  }
  const tree = []
  const queue = [root]
  while (queue.length) {
    const pid = queue.shift()
    tree.push(pid)
    queue.push(...(children.get(pid) ?? []))
  }
  return tree
}

export const isRunning = (pid) => tryRead(() => statFields(pid)[0] !== 'Z') ?? false

// PSS, USS (private clean + private dirty) and private dirty of every process in the tree, in kB.
// Clean library pages count as private only while no other process maps them, so PSS and USS
// move with whatever else runs WebKit on the machine; private dirty does not.
export function treeMemoryKb(root) {
  const total = { pss: 0, uss: 0, dirty: 0, processes: [] }
  for (const pid of processTree(root)) {
    const rollup = tryRead(() => readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))
    if (!rollup) continue
    const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0)
    const pss = kb('Pss')
    const uss = kb('Private_Clean') + kb('Private_Dirty')
    const name = tryRead(() => readFileSync(`/proc/${pid}/comm`, 'utf8').trim())
    total.pss += pss
    total.uss += uss
    total.dirty += kb('Private_Dirty')
    total.processes.push({ pid, name, pss, uss })
  }
  return total
}

// User and system CPU time of every process in the tree, by process, in clock ticks.
export function treeCpuTicks(root) {
  const ticks = new Map()
  for (const pid of processTree(root)) {
    const fields = tryRead(() => statFields(pid))
    if (fields) ticks.set(pid, field(fields, 14) + field(fields, 15))
  }
  return ticks
}
