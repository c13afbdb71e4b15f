// Measures, in the running program: the time from process start to the page's first paint, and
// the round trip of a page command (page -> shell -> page), as the median of many calls.
// Usage: node bench/startup_and_roundtrip.mjs BINARY [RUNS] [CALLS]   (needs DISPLAY; see bench/run.sh)
import { readFileSync } from 'node:fs'
import { execFileSync } from 'node:child_process'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url))
const { remote } = require('webdriverio')

const [binary, runs = '5', calls = '1000'] = process.argv.slice(2)
const port = Number(process.env.WEBDRIVER_PORT)

function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const startTicks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19])
  const bootSeconds = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1])
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim())
  return (bootSeconds + startTicks / ticksPerSecond) * 1000
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = sorted.length >> 1
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

const paints = []
let roundTrips = []
for (let run = 0; run < Number(runs); run++) {
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'error',
    capabilities: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
  })
  try {
    await browser.waitUntil(() => browser.execute(() => performance.getEntriesByType('paint').length > 0), {
      timeout: 20000,
    })
    const firstPaintEpoch = await browser.execute(() => {
      const paint = performance.getEntriesByType('paint')[0]
      return performance.timeOrigin + paint.startTime
    })
    const pid = Number(execFileSync('pgrep', ['-n', '-f', binary]).toString().trim())
    paints.push(firstPaintEpoch - processStartEpochMs(pid))
    if (run === 0) {
      // The page's clock is coarse (1 ms), so each sample is a batch of sequential calls.
      roundTrips = await browser.executeAsync(async (count, done) => {
        const bridge = window.__TIDVARA_BRIDGE__
        const batch = 50
        const times = []
        for (let i = 0; i < count; i += batch) {
          const start = performance.now()
          for (let j = 0; j < batch; j++) await bridge.invoke('get_app_version', {})
          times.push((performance.now() - start) / batch)
        }
        done(times)
      }, Number(calls))
    }
  } finally {
    await browser.deleteSession()
  }
}
console.log(`start to first paint: median ${median(paints).toFixed(0)} ms over ${paints.length} runs ` +
  `(${paints.map((p) => p.toFixed(0)).join(', ')})`)
console.log(`command round trip (get_app_version): median ${median(roundTrips).toFixed(3)} ms per call over ` +
  `${roundTrips.length} batches of 50 sequential calls`)
