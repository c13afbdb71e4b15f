// Measures the CPU time of the program and its web view's processes while the window is hidden:
// first with the timer idle, then with it running, each over SECONDS_PER_PHASE seconds. Run by
// bench/timer_cpu.sh inside the end-to-end environment, which provides the service, the bus and
// the display.
import { readFileSync, readdirSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'
import { until } from '../tests/e2e/support/wait.js'
import { startWatcher, stopWatcher, watcher } from '../tests/e2e/support/watcher.js'

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url))
const { remote } = require('webdriverio')

const binary = process.env.TIDVARA_E2E_BINARY
const seconds = Number(process.env.SECONDS_PER_PHASE ?? 60)
// What the sign-in and the first paint leave running (collection, caches) is not the idle cost.
const settleSeconds = Number(process.env.SETTLE_SECONDS ?? 10)
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim())

// user + system ticks of every process, and the parent of each.
function processTable() {
  const table = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      table.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) })
    } catch {
      // the process ended while the table was read
    }
  }
  return table
}

// CPU seconds of the process and all its descendants (the web view's own processes among them).
function treeCpuSeconds(root) {
  const table = processTable()
  const inTree = new Set([root])
  for (let grew = true; grew; ) {
    grew = false
    for (const [pid, { ppid }] of table) {
      if (!inTree.has(pid) && inTree.has(ppid)) {
        inTree.add(pid)
        grew = true
      }
    }
  }
  let ticks = 0
  for (const pid of inTree) ticks += table.get(pid)?.ticks ?? 0
  return { seconds: ticks / ticksPerSecond, processes: inTree.size }
}

async function measure(pid) {
  const before = treeCpuSeconds(pid)
  const start = performance.now()
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000))
  const after = treeCpuSeconds(pid)
  const wall = (performance.now() - start) / 1000
  return { share: (after.seconds - before.seconds) / wall, processes: after.processes }
}

const xdotool = (...args) => execFileSync('xdotool', args).toString().trim()

await startWatcher()
const browser = await remote({
  hostname: '127.0.0.1',
  port: Number(process.env.TIDVARA_E2E_DRIVER_PORT),
  logLevel: 'error',
  capabilities: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
})
try {
  const item = await watcher().waitForItem()
  const pid = item.pid
  const window = xdotool('search', '--onlyvisible', '--pid', String(pid), '--name', '^Tidvara$').split('\n')[0]

  await browser.$('#email').waitForDisplayed({ timeout: 20000 })
  await browser.$('#email').setValue(process.env.TIDVARA_E2E_DEMO_EMAIL)
  await browser.$('#password').setValue(process.env.TIDVARA_E2E_DEMO_PASSWORD)
  await browser.$('form button[type="submit"]').click()
  await browser.$('#timer-project').waitForEnabled({ timeout: 20000 })
  await browser.$('#timer-project option:nth-child(2)').waitForExist()
  const project = await browser.$('#timer-project option:nth-child(2)').getAttribute('value')
  await browser.$('#timer-project').selectByAttribute('value', project)

  // The chosen project reaches the tray menu, whose start item the hidden window's timer obeys.
  const start = `▶ Starta timer${' '.repeat(14)}⌘⌥S`
  await until(async () => (await item.menu())[2]?.label === start, { message: 'the tray menu to offer the start' })
  xdotool('windowunmap', '--sync', window)
  await new Promise((resolve) => setTimeout(resolve, settleSeconds * 1000))
  const idle = await measure(pid)

  await item.clickMenuItem(start)
  await until(async () => (await item.properties()).tooltip.title.startsWith('▶ '), { message: 'the timer to run' })
  const started = performance.now()
  const running = await measure(pid)
  const tooltip = (await item.properties()).tooltip.title
  // A hidden web view may hold its timers back: when the tray shows the first counted minute.
  await until(async () => (await item.properties()).tooltip.title.startsWith('▶ 0:01'), {
    timeout: 180000,
    interval: 250,
    message: 'the tray to show the first minute',
  })
  const firstMinute = (performance.now() - started) / 1000

  const percent = (share) => `${(share * 100).toFixed(2)} %`
  console.log(`CPU share of one core over ${seconds} s, window hidden (${running.processes} processes):`)
  console.log(`  timer idle:    ${percent(idle.share)}`)
  console.log(`  timer running: ${percent(running.share)}   (tray tooltip at the end: ${JSON.stringify(tooltip)})`)
  console.log(`  the tray showed the first counted minute ${firstMinute.toFixed(1)} s after the start`)
} finally {
  await browser.deleteSession().catch(() => {})
  await stopWatcher()
}
