import { defineStore } from 'pinia'
import { ref } from 'vue'

export const CHIME_INTERVAL_MINUTES = 30
const TICK_MS = 1000
const MINUTE_MS = 60_000

// How long a new context may take to start running: the engine starts it a moment after it was
// made, or never when its policy keeps media from starting without a gesture.
export const CHIME_START_DEADLINE_MS = 1000

function warnChime(error: unknown): void {
  console.warn('Could not play notification sound:', error)
}

// Resolves once the context runs; rejects when it has not started by the deadline.
function whenRunning(context: AudioContext): Promise<void> {
  if (context.state === 'running') return Promise.resolve()
  return new Promise((resolve, reject) => {
    const onStateChange = () => {
      if (context.state !== 'running') return
      clearTimeout(deadline)
      context.removeEventListener('statechange', onStateChange)
      resolve()
    }
    const deadline = setTimeout(() => {
      context.removeEventListener('statechange', onStateChange)
      reject(new Error(`the audio context did not start (${context.state})`))
    }, CHIME_START_DEADLINE_MS)
    context.addEventListener('statechange', onStateChange)
  })
}

function closeContext(context: AudioContext): void {
  if (context.state !== 'closed') context.close().catch(warnChime)
}

/** A short 880 Hz tone; best effort, the timer never depends on it. */
export function playChime(): void {
  let context: AudioContext | null = null
  try {
    const tone = new AudioContext()
    context = tone
    const oscillator = tone.createOscillator()
    const gain = tone.createGain()
    oscillator.type = 'sine'
    oscillator.frequency.value = 880
    oscillator.connect(gain)
    gain.connect(tone.destination)
    const now = tone.currentTime
    gain.gain.setValueAtTime(0.3, now)
    gain.gain.exponentialRampToValueAtTime(0.01, now + 0.5)
    // One context per tone, let go once the tone is over: a day of half hours keeps none.
    oscillator.onended = () => closeContext(tone)
    oscillator.start(now)
    oscillator.stop(now + 0.5)
    whenRunning(tone).catch((error: unknown) => {
      warnChime(error)
      closeContext(tone)
    })
  } catch (error) {
    warnChime(error)
    if (context) closeContext(context)
  }
}

export const useTimerStore = defineStore('timer', () => {
  const elapsedSeconds = ref(0)
  const isRunning = ref(false)
  const isPaused = ref(false)

  // The count is always derived from the wall clock, so a late or skipped tick loses nothing.
  let startedAt: number | null = null
  let pausedAt: number | null = null
  let lastChimeMark = 0
  // Seconds are ticked only while the page can be seen; hidden (the window in the tray), the
  // count wakes at each counted minute, which is all the tray shows.
  let tickHandle: ReturnType<typeof setInterval> | null = null
  let minuteHandle: ReturnType<typeof setTimeout> | null = null

  function tick(): void {
    // A clock set back before the start takes the count back with it, but no lower than zero.
    if (startedAt !== null) elapsedSeconds.value = Math.max(0, Math.floor((Date.now() - startedAt) / 1000))
    const minutes = Math.floor(elapsedSeconds.value / 60)
    const mark = Math.floor(minutes / CHIME_INTERVAL_MINUTES) * CHIME_INTERVAL_MINUTES
    if (mark > 0 && mark > lastChimeMark) {
      lastChimeMark = mark
      playChime()
    }
  }

  function clearTick(): void {
    document.removeEventListener('visibilitychange', onVisibilityChange)
    if (tickHandle !== null) clearInterval(tickHandle)
    if (minuteHandle !== null) clearTimeout(minuteHandle)
    tickHandle = null
    minuteHandle = null
  }

  function scheduleTick(): void {
    clearTick()
    if (!isRunning.value) return
    if (document.hidden && startedAt !== null) {
      const toNextMinute = MINUTE_MS - ((((Date.now() - startedAt) % MINUTE_MS) + MINUTE_MS) % MINUTE_MS)
      minuteHandle = setTimeout(() => {
        tick()
        scheduleTick()
      }, toNextMinute)
    } else {
      tickHandle = setInterval(tick, TICK_MS)
    }
    document.addEventListener('visibilitychange', onVisibilityChange)
  }

  function onVisibilityChange(): void {
    tick()
    scheduleTick()
  }

  function start(): void {
    if (isRunning.value) return
    const now = Date.now()
    if (isPaused.value && pausedAt !== null) startedAt = (startedAt ?? now) + (now - pausedAt)
    else startedAt = now - elapsedSeconds.value * 1000
    isRunning.value = true
    isPaused.value = false
    pausedAt = null
    scheduleTick()
  }

  /**
   * Brings the count up to the wall clock at once. Hidden, the count moves only at minute
   * boundaries; whatever is saved or shown from it reads it through here first.
   */
  function catchUp(): void {
    if (isRunning.value) tick()
  }

  function pause(): void {
    if (!isRunning.value) return
    // The count stops at its true value, however long ago the last tick was.
    catchUp()
    isRunning.value = false
    isPaused.value = true
    pausedAt = Date.now()
    clearTick()
  }

  function stop(): void {
    isRunning.value = false
    isPaused.value = false
    startedAt = null
    pausedAt = null
    elapsedSeconds.value = 0
    lastChimeMark = 0
    clearTick()
  }

  return { elapsedSeconds, isRunning, isPaused, start, pause, stop, catchUp }
})
