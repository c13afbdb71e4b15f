// The timer's texts: the view's clock, the tray's clock and the local clock time of an entry.

const pad2 = (n: number) => String(n).padStart(2, '0')

/** HH:MM:SS, with three digits of hours from 100 hours on. */
export function formatClock(seconds: number): string {
  const hours = Math.floor(seconds / 3600)
  const minutes = Math.floor((seconds % 3600) / 60)
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(seconds % 60)}`
}

/** H:MM, the hours without leading zeros. */
export function formatTrayClock(seconds: number): string {
  const hours = Math.floor(seconds / 3600)
  const minutes = Math.floor((seconds % 3600) / 60)
  return `${hours}:${pad2(minutes)}`
}

/** The instant's local clock time, HH:MM, in the time zone of that moment. */
export function localClockTime(instant: Date): string {
  return new Intl.DateTimeFormat('sv-SE', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(instant)
}

export const IDLE_TOOLTIP = 'Tidvara'

/** The tray's tooltip and title for the timer's state. */
export function trayTexts(state: {
  elapsedSeconds: number
  isRunning: boolean
  isPaused: boolean
  projectName: string
}): { tooltip: string; title: string } {
  if (!state.isRunning && !state.isPaused) return { tooltip: IDLE_TOOLTIP, title: '' }
  const title = `${state.isPaused ? '⏸' : '▶'} ${formatTrayClock(state.elapsedSeconds)}`
  return { tooltip: state.projectName ? `${title} - ${state.projectName}` : title, title }
}
