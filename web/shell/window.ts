import { invoke } from './core'

export interface ShellWindow {
  show(): Promise<void>
  setFocus(): Promise<void>
}

// Without a label the shell acts on the window that sent the command.
export function currentWindow(): ShellWindow {
  return {
    async show() {
      await invoke('plugin:window|show', {})
    },
    async setFocus() {
      await invoke('plugin:window|set_focus', {})
    },
  }
}
