import { invoke } from './core'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: false
  directory?: false
  title?: string
  filters?: DialogFilter[]
}

export interface ConfirmOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
  okLabel?: string
  cancelLabel?: string
}

/** The picked file's path, or null when the user cancels. */
export async function openFileDialog(options: OpenDialogOptions = {}): Promise<string | null> {
  return await invoke<string | null>('plugin:dialog|open', { options })
}

/** True only for a plain yes. */
export async function confirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const answer = await invoke('plugin:dialog|confirm', { ...options, message })
  return answer === true
}
