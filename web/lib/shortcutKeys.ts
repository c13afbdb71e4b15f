// The key glyphs of the timer's system-wide shortcuts (Command+Option and a key), as the help
// and the settings show them.
export const SHORTCUT_KEYS = {
  start: '⌘⌥S',
  pause: '⌘⌥P',
  stop: '⌘⌥X',
} as const
