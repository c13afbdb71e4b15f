import { invoke } from './core'

export async function shellOpen(url: string): Promise<void> {
  await invoke('plugin:shell|open', { path: url })
}
