import { describe, expect, it } from 'vitest'
import { receiptContentType, receiptFileName, receiptUrl } from './receipts'

describe('a picked path becomes a named, typed file', () => {
  it.each([
    ['/home/a/Kvitto Mars.PDF', 'Kvitto Mars.PDF', 'application/pdf'],
    ['/home/a/lunch.Jpeg', 'lunch.Jpeg', 'image/jpeg'],
    ['/home/a/scan.webp', 'scan.webp', 'image/webp'],
    ['/home/a/arkiv.tar.GIF', 'arkiv.tar.GIF', 'image/gif'],
    ['/home/a/noteringar.txt', 'noteringar.txt', 'application/octet-stream'],
    ['/home/a/scan', 'scan', 'application/octet-stream'],
    ['/home/a/PNG', 'PNG', 'image/png'],
    ['/home/a/kvitto.', 'kvitto.', 'application/pdf'],
    ['/home/a/mapp/', 'receipt', 'application/octet-stream'],
    ['kvitto.jpg', 'kvitto.jpg', 'image/jpeg'],
    ['/home/a/constructor', 'constructor', 'application/octet-stream'],
  ])('%s is %s as %s', (path, name, type) => {
    expect(receiptFileName(path)).toBe(name)
    expect(receiptContentType(name)).toBe(type)
  })
})

describe('receiptUrl', () => {
  it('is the built-in web address, "/storage/" and the path as given, whatever api_url holds', () => {
    localStorage.setItem('api_url', 'http://127.0.0.1:8787/api')
    expect(receiptUrl({ receipt_path: 'receipts/ab12.pdf' })).toBe('https://tidvara.se/storage/receipts/ab12.pdf')
    expect(receiptUrl({ receipt_path: '/receipts/x y.png' })).toBe('https://tidvara.se/storage//receipts/x y.png')
    localStorage.removeItem('api_url')
  })

  it.each([[null], [''], [undefined]])('is none without a receipt (%j)', (path) => {
    expect(receiptUrl({ receipt_path: path })).toBeNull()
  })
})
