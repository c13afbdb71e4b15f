import { toBytes } from './bytes'
import { invoke } from './core'

/** The whole file; the shell reads only files the user picked in its dialog. */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  return toBytes(await invoke('plugin:fs|read_file', { path }))
}
