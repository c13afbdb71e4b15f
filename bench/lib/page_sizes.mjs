// The page files as the embed step stores them: every file of the page's build, brotli at quality 11.
import { readdirSync, readFileSync, statSync } from 'node:fs'
import path from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'

// In the embed step's order: a directory's own files, then its subdirectories, each by name.
function files(dir, prefix = '') {
  const names = readdirSync(dir).sort()
  const isDir = (name) => statSync(path.join(dir, name)).isDirectory()
  return [
    ...names.filter((name) => !isDir(name)).map((name) => ({ key: `${prefix}/${name}`, full: path.join(dir, name) })),
    ...names.filter(isDir).flatMap((name) => files(path.join(dir, name), `${prefix}/${name}`)),
  ]
}

export function pageSizes(dist) {
  return files(dist).map(({ key, full }) => {
    const bytes = readFileSync(full)
    const compressed = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    })
    return { key, raw: bytes.length, brotli: compressed.length }
  })
}
