import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { CHIME_START_DEADLINE_MS, playChime, useTimerStore } from './timer'

// A stand-in for the web view's audio: records every tone's set-up. A context starts in
// `startState`; one that is suspended may be started later with `run`.
class FakeAudioContext extends EventTarget {
  static created: FakeAudioContext[] = []
  static fail: Error | null = null
  static startState: AudioContextState = 'running'
  state: AudioContextState = FakeAudioContext.startState
  currentTime = 12
  destination = { node: 'destination' }
  log: unknown[][] = []
  oscillator: { onended: (() => void) | null } | null = null
  constructor() {
    super()
    if (FakeAudioContext.fail) throw FakeAudioContext.fail
    FakeAudioContext.created.push(this)
  }
  createOscillator() {
    const log = this.log
    const oscillator = {
      type: '',
      frequency: { value: 0 },
      onended: null as (() => void) | null,
      connect: (to: unknown) => log.push(['oscillator.connect', to]),
      start: (at: number) => log.push(['start', at, oscillator.type, oscillator.frequency.value]),
      stop: (at: number) => log.push(['stop', at]),
    }
    this.oscillator = oscillator
    return oscillator
  }
  createGain() {
    const log = this.log
    const gain = {
      node: 'gain',
      gain: {
        setValueAtTime: (v: number, at: number) => log.push(['gain', v, at]),
        exponentialRampToValueAtTime: (v: number, at: number) => log.push(['ramp', v, at]),
      },
      connect: (to: unknown) => log.push(['gain.connect', to]),
    }
    return gain
  }
  run() {
    this.state = 'running'
    this.dispatchEvent(new Event('statechange'))
  }
  endTone() {
    this.oscillator?.onended?.()
  }
  async close() {
    this.state = 'closed'
  }
}

const MINUTE = 60_000
const tones = () => FakeAudioContext.created.length

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers({ now: new Date('2025-05-02T08:00:00Z') })
  FakeAudioContext.created = []
  FakeAudioContext.fail = null
  FakeAudioContext.startState = 'running'
  vi.stubGlobal('AudioContext', FakeAudioContext)
})
afterEach(() => {
  useTimerStore().stop()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

type State = 'Idle' | 'Running' | 'Paused'

function enter(state: State) {
  const timer = useTimerStore()
  if (state === 'Idle') return timer
  timer.start()
  vi.advanceTimersByTime(65_000)
  if (state === 'Paused') timer.pause()
  return timer
}

function observe(timer: ReturnType<typeof useTimerStore>) {
  return { isRunning: timer.isRunning, isPaused: timer.isPaused, elapsedSeconds: timer.elapsedSeconds, ticks: vi.getTimerCount() }
}

describe('timer transitions', () => {
  const idle = { isRunning: false, isPaused: false, elapsedSeconds: 0, ticks: 0 }
  it.each<[State, 'start' | 'pause' | 'stop', ReturnType<typeof observe>]>([
    ['Idle', 'start', { isRunning: true, isPaused: false, elapsedSeconds: 0, ticks: 1 }],
    ['Running', 'pause', { isRunning: false, isPaused: true, elapsedSeconds: 65, ticks: 0 }],
    ['Paused', 'start', { isRunning: true, isPaused: false, elapsedSeconds: 65, ticks: 1 }],
    ['Running', 'stop', idle],
    ['Paused', 'stop', idle],
    ['Idle', 'stop', idle],
    ['Running', 'start', { isRunning: true, isPaused: false, elapsedSeconds: 65, ticks: 1 }],
    ['Idle', 'pause', idle],
    ['Paused', 'pause', { isRunning: false, isPaused: true, elapsedSeconds: 65, ticks: 0 }],
  ])('%s, %s', (from, operation, expected) => {
    const timer = enter(from)
    timer[operation]()
    expect(observe(timer)).toEqual(expected)
  })

  it('ignores a second start: the count goes on from the first', () => {
    const timer = enter('Running')
    vi.advanceTimersByTime(500)
    timer.start()
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(66)
  })

  it('ignores a second pause: the pause is measured from the first', () => {
    const timer = enter('Paused')
    vi.advanceTimersByTime(MINUTE)
    timer.pause()
    vi.advanceTimersByTime(MINUTE)
    timer.start()
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(66)
  })

  it('a stop from idle leaves the next start at 0', () => {
    const timer = enter('Idle')
    timer.stop()
    timer.start()
    vi.advanceTimersByTime(3000)
    expect(timer.elapsedSeconds).toBe(3)
  })
})

describe('the count follows the wall clock', () => {
  it('resumes from the value of the pause, not from the time spent paused', () => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(10 * MINUTE + 500)
    timer.pause()
    expect(timer.elapsedSeconds).toBe(600)
    vi.advanceTimersByTime(5 * MINUTE)
    timer.start()
    expect(timer.elapsedSeconds).toBe(600)
    // The half second not yet shown at the pause is not lost.
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(601)
  })

  it.each([
    ['forward, as after a sleep', 2 * 60 * MINUTE, 2 * 3600 + 61],
    ['back', -30_000, 31],
  ])('shows a clock set %s at the next tick', (_name, jump, expected) => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(60_000)
    vi.setSystemTime(Date.now() + jump)
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(expected)
  })

  it('a late tick loses no time', () => {
    const timer = useTimerStore()
    timer.start()
    // The clock moves but no tick runs, as under a throttled web view.
    vi.setSystemTime(Date.now() + 7500)
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(8)
  })
})

describe('while the page is hidden', () => {
  function setHidden(hidden: boolean) {
    vi.spyOn(document, 'hidden', 'get').mockReturnValue(hidden)
    document.dispatchEvent(new Event('visibilitychange'))
  }

  it('wakes once per counted minute, and ticks seconds again once shown', () => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(20_500)
    setHidden(true)
    expect(timer.elapsedSeconds).toBe(20)
    vi.advanceTimersByTime(39_000)
    expect(timer.elapsedSeconds).toBe(20)
    vi.advanceTimersByTime(500)
    expect(timer.elapsedSeconds).toBe(60)
    vi.advanceTimersByTime(MINUTE)
    expect(timer.elapsedSeconds).toBe(120)
    vi.advanceTimersByTime(15_000)
    setHidden(false)
    expect(timer.elapsedSeconds).toBe(135)
    vi.advanceTimersByTime(1000)
    expect(timer.elapsedSeconds).toBe(136)
    expect(vi.getTimerCount()).toBe(1)
  })

  it('pauses at the true count, and plays the chime at its mark', () => {
    const timer = useTimerStore()
    timer.start()
    setHidden(true)
    vi.advanceTimersByTime(30 * MINUTE)
    expect(tones()).toBe(1)
    vi.advanceTimersByTime(45_000)
    timer.pause()
    expect([timer.elapsedSeconds, vi.getTimerCount()]).toEqual([30 * 60 + 45, 0])
    timer.start()
    vi.advanceTimersByTime(15_000)
    expect(timer.elapsedSeconds).toBe(31 * 60)
  })
})

describe('half-hour chime', () => {
  it('sounds once when the count reaches 30 minutes', () => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(30 * MINUTE - 1000)
    expect([timer.elapsedSeconds, tones()]).toEqual([29 * 60 + 59, 0])
    vi.advanceTimersByTime(1000)
    expect(tones()).toBe(1)
    vi.advanceTimersByTime(5 * MINUTE)
    expect(tones()).toBe(1)
  })

  it('is not played again after a pause and resume at 45 minutes; the next comes at 60', () => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(45 * MINUTE)
    timer.pause()
    vi.advanceTimersByTime(20 * MINUTE)
    timer.start()
    vi.advanceTimersByTime(15 * MINUTE - 1000)
    expect(tones()).toBe(1)
    vi.advanceTimersByTime(1000)
    expect([timer.elapsedSeconds, tones()]).toEqual([3600, 2])
  })

  it('plays one tone for a jump over several marks', () => {
    const timer = useTimerStore()
    timer.start()
    vi.setSystemTime(Date.now() + 125 * MINUTE)
    vi.advanceTimersByTime(1000)
    expect(tones()).toBe(1)
    // The mark reached was 120: the next tone is at 150.
    vi.advanceTimersByTime(24 * MINUTE)
    expect(tones()).toBe(1)
    vi.advanceTimersByTime(MINUTE)
    expect(tones()).toBe(2)
  })

  it('plays again at 30 minutes after a stop', () => {
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(31 * MINUTE)
    timer.stop()
    timer.start()
    vi.advanceTimersByTime(30 * MINUTE)
    expect(tones()).toBe(2)
  })
})

describe('playChime', () => {
  it('plays a half-second 880 Hz sine tone in a context of its own', () => {
    playChime()
    playChime()
    expect(tones()).toBe(2)
    const [context] = FakeAudioContext.created
    expect(context.log).toEqual([
      ['oscillator.connect', expect.objectContaining({ node: 'gain' })],
      ['gain.connect', context.destination],
      ['gain', 0.3, 12],
      ['ramp', 0.01, 12.5],
      ['start', 12, 'sine', 880],
      ['stop', 12.5],
    ])
  })

  it('closes each context once its tone has ended', async () => {
    playChime()
    playChime()
    const [first, second] = FakeAudioContext.created
    first.endTone()
    await vi.runAllTimersAsync()
    expect([first.state, second.state]).toEqual(['closed', 'running'])
  })

  it('warns and lets the context go when it has not started running by the deadline', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    FakeAudioContext.startState = 'suspended'
    playChime()
    await vi.advanceTimersByTimeAsync(CHIME_START_DEADLINE_MS)
    expect(warn).toHaveBeenCalledWith('Could not play notification sound:', new Error('the audio context did not start (suspended)'))
    expect(FakeAudioContext.created[0].state).toBe('closed')
  })

  it('is quiet when the context starts a moment after it was made', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    FakeAudioContext.startState = 'suspended'
    playChime()
    await vi.advanceTimersByTimeAsync(CHIME_START_DEADLINE_MS / 2)
    FakeAudioContext.created[0].run()
    await vi.advanceTimersByTimeAsync(CHIME_START_DEADLINE_MS)
    expect(warn).not.toHaveBeenCalled()
    expect([FakeAudioContext.created[0].state, vi.getTimerCount()]).toEqual(['running', 0])
  })

  it('only warns when the audio fails, and the timer goes on', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    FakeAudioContext.fail = new Error('no audio device')
    const timer = useTimerStore()
    timer.start()
    vi.advanceTimersByTime(31 * MINUTE)
    expect(warn).toHaveBeenCalledWith('Could not play notification sound:', FakeAudioContext.fail)
    expect([timer.isRunning, timer.elapsedSeconds]).toEqual([true, 31 * 60])
  })
})
