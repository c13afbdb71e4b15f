import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { request } from '../api/client'
import { removeFakeBridge } from '../shell/fake-bridge'
import ExpensesView from './ExpensesView.vue'
import { buttonByText, deferred, mountView, sentRequests, serveRequests } from './recordViewTesting'

// The stored base address differs from the built-in one: receipt links must not follow it.
vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'http://127.0.0.1:8787/api', token: 'tok' } }))
const requestMock = vi.mocked(request)
const fetchMock = vi.fn()

beforeEach(() => {
  process.env.TZ = 'Europe/Stockholm'
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-10T10:00:00+01:00'))
  requestMock.mockReset()
  fetchMock.mockReset()
  fetchMock.mockResolvedValue(new Response('{}', { status: 200 }))
  vi.stubGlobal('fetch', fetchMock)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  removeFakeBridge()
  document.body.innerHTML = ''
})

type Wrapper = Awaited<ReturnType<typeof mountView>>['wrapper']
const expense = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  description: `Utlägg ${id}`,
  amount: 100,
  vat_amount: 20,
  category: 'food',
  is_billable: true,
  date: '2026-03-08',
  project_id: 1,
  project: { name: 'Webbplats' },
  receipt_path: null,
  ...extra,
})

const PICKED = '/home/anna/Kvitton/Lunch.Jpeg'
const pickerShell = (picked: unknown = PICKED) => ({
  'plugin:dialog|open': picked,
  'plugin:fs|read_file': [0xff, 0xd8, 0xff],
})

async function fillForm(wrapper: Wrapper, values: { description?: string; amount?: string; vat?: string; category?: string; project?: string }) {
  await buttonByText(wrapper, 'Lägg till utlägg').trigger('click')
  const form = wrapper.find('form')
  if (values.description !== undefined) await form.find('input[type="text"]').setValue(values.description)
  const [amount, vat] = form.findAll('input[type="number"]')
  if (values.amount !== undefined) await amount.setValue(values.amount)
  if (values.vat !== undefined) await vat.setValue(values.vat)
  const [category, project] = form.findAll('select')
  if (values.category !== undefined) await category.setValue(values.category)
  if (values.project !== undefined) await project.setValue(values.project)
}

const uploads = () =>
  fetchMock.mock.calls.map(([url, init]) => {
    const file = (init.body as FormData).get('receipt') as File
    return { url, headers: init.headers, name: file.name, type: file.type, size: file.size }
  })

describe('adding an expense', () => {
  it.each([
    {
      case: 'every field',
      values: { description: 'Tåg', amount: '495.5', vat: '29.7', category: 'travel', project: '1' },
      body: { project_id: 1, date: '2026-03-10', description: 'Tåg', amount: 495.5, vat_amount: 29.7, category: 'travel', is_billable: true },
    },
    {
      case: 'VAT 0, no category, no project, a negative amount',
      values: { description: 'Retur', amount: '-120', vat: '0' },
      body: { date: '2026-03-10', description: 'Retur', amount: -120, is_billable: true },
    },
  ])('with $case sends $body', async ({ values, body }) => {
    serveRequests(requestMock, { 'POST /expenses': { id: 3 } })
    const { wrapper } = await mountView(ExpensesView)
    await fillForm(wrapper, values)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    const [post] = sentRequests(requestMock, 'POST')
    expect(JSON.stringify(post.body)).toBe(JSON.stringify(body))
    expect(wrapper.find('form').exists()).toBe(false)
  })

  it.each([
    { case: 'no description', values: { amount: '10' }, disabled: true },
    { case: 'no amount', values: { description: 'Tåg' }, disabled: true },
    { case: 'an amount of 0', values: { description: 'Tåg', amount: '0' }, disabled: true },
    { case: 'an emptied amount', values: { description: 'Tåg', amount: '' }, disabled: true },
    { case: 'a negative amount', values: { description: 'Tåg', amount: '-5' }, disabled: false },
  ])('with $case the button is disabled: $disabled', async ({ values, disabled }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(ExpensesView)
    await fillForm(wrapper, values)
    expect(wrapper.find('form button[type="submit"]').attributes('disabled') !== undefined).toBe(disabled)
  })

  it('a failed create shows "Kunde inte spara" and keeps the values and the pending receipt; Cancel resets but keeps the line', async () => {
    serveRequests(requestMock, {
      'POST /expenses': () => {
        throw new Error('500')
      },
    })
    const { wrapper } = await mountView(ExpensesView, { shell: pickerShell() })
    await fillForm(wrapper, { description: 'Tåg', amount: '10' })
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('form [role="alert"]').text()).toBe('Kunde inte spara')
    expect(wrapper.find('form').text()).toContain('Lunch.Jpeg')
    expect(console.error).toHaveBeenCalledWith('Failed to create expense:', expect.any(Error))
    expect(fetchMock).not.toHaveBeenCalled()

    await buttonByText(wrapper, 'Avbryt').trigger('click')
    await buttonByText(wrapper, 'Lägg till utlägg').trigger('click')
    expect(wrapper.find('form [role="alert"]').text()).toBe('Kunde inte spara')
    expect((wrapper.find('form input[type="text"]').element as HTMLInputElement).value).toBe('')
    expect(wrapper.find('form').text()).toContain('Klicka för att bifoga kvitto')
  })
})

describe('the list', () => {
  it('sums amounts by their number, shows unknown categories as they are and marks what is not billable', async () => {
    const list = [
      expense(1, { amount: 495, category: 'travel' }),
      expense(2, { amount: '1234.50', category: 'gifts', project: null, is_billable: false }),
      expense(3, { amount: 'n/a', category: null }),
    ]
    serveRequests(requestMock, { 'GET /expenses': list })
    const { wrapper } = await mountView(ExpensesView)
    expect(sentRequests(requestMock, 'GET')[0].path).toBe('/expenses?from=2026-02-08&to=2026-03-10')
    expect(wrapper.text()).toContain('Senaste 30 dagarna1\u00a0729,50\u00a0kr')
    const cards = wrapper.findAll('li').map((li) => ({
      details: li.findAll('p.text-xs span').map((s) => s.text()),
      amount: li.find('.tabular-nums').text(),
    }))
    expect(cards).toEqual([
      { details: ['2026-03-08', 'Resa', 'Webbplats'], amount: '495,00\u00a0kr' },
      { details: ['2026-03-08', 'gifts', 'Ej fakturerbar'], amount: '1\u00a0234,50\u00a0kr' },
      { details: ['2026-03-08', 'Webbplats'], amount: '0,00\u00a0kr' },
    ])
  })

  it('shows each amount to the öre and a total that adds up the cards', async () => {
    serveRequests(requestMock, { 'GET /expenses': [expense(1, { amount: '0.005' }), expense(2, { amount: 0.005 }), expense(3, { amount: 10 })] })
    const { wrapper } = await mountView(ExpensesView)
    expect(wrapper.findAll('li .tabular-nums').map((amount) => amount.text())).toEqual(['0,01\u00a0kr', '0,01\u00a0kr', '10,00\u00a0kr'])
    expect(wrapper.text()).toContain('Senaste 30 dagarna10,02\u00a0kr')
  })

  it.each([
    {
      case: 'untouched: the numeric text amount goes back as it came',
      change: async () => {},
      body: { description: 'Utlägg 1', amount: '1234.50', vat_amount: 20, category: 'food', is_billable: true, date: '2026-03-08', project_id: 1 },
    },
    {
      case: 'amount, VAT, category and project emptied',
      change: async (form: ReturnType<Wrapper['find']>) => {
        const [amount, vat] = form.findAll('input[type="number"]')
        await amount.setValue('')
        await vat.setValue('')
        const [category, project] = form.findAll('select')
        await category.setValue('')
        ;(project.findAll('option')[0].element as HTMLOptionElement).selected = true
        await project.trigger('change')
      },
      body: { description: 'Utlägg 1', amount: '', is_billable: true, date: '2026-03-08' },
    },
  ])('an edit $case', async ({ change, body }) => {
    serveRequests(requestMock, { 'GET /expenses': [expense(1, { amount: '1234.50' })], 'PATCH /expenses/{id}': {} })
    const { wrapper } = await mountView(ExpensesView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    const form = wrapper.find('li form')
    expect(form.findAll('select')[1].findAll('option').map((o) => o.text())).toEqual([
      'Projekt (valfritt)',
      'Webbplats',
      'Intern',
    ])
    expect(form.find('input[type="number"]').attributes('placeholder')).toBeUndefined()
    await change(form)
    await form.trigger('submit')
    await flushPromises()
    const [patch] = sentRequests(requestMock, 'PATCH')
    expect(patch.path).toBe('/expenses/1')
    expect(JSON.stringify(patch.body)).toBe(JSON.stringify(body))
  })

  it('asks before deleting, naming the expense in quotation marks; no sends and reloads nothing', async () => {
    serveRequests(requestMock, { 'GET /expenses': [expense(1)] })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell: { 'plugin:dialog|confirm': false } })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.cmd === 'plugin:dialog|confirm')?.args).toEqual({ message: 'Ta bort "Utlägg 1"?' })
    expect(sentRequests(requestMock)).toHaveLength(1)
  })
})

describe('a receipt picked in the add form', () => {
  it('is asked for through the dialog with the receipt filter and sent after the create, to the id it answered', async () => {
    serveRequests(requestMock, { 'POST /expenses': { id: 41 } })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell: pickerShell() })
    await fillForm(wrapper, { description: 'Lunch', amount: '120' })
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.cmd !== 'plugin:event|listen').slice(0, 2)).toEqual([
      {
        cmd: 'plugin:dialog|open',
        args: { options: { multiple: false, filters: [{ name: 'Documents', extensions: ['pdf', 'jpg', 'jpeg', 'png', 'gif', 'webp'] }] } },
      },
      { cmd: 'plugin:fs|read_file', args: { path: PICKED } },
    ])
    expect(wrapper.find('form').text()).toContain('Lunch.Jpeg')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(uploads()).toEqual([
      {
        url: 'http://127.0.0.1:8787/api/expenses/41/receipt',
        headers: { Authorization: 'Bearer tok', Accept: 'application/json' },
        name: 'Lunch.Jpeg',
        type: 'image/jpeg',
        size: 3,
      },
    ])
    expect(sentRequests(requestMock).map((c) => c.method)).toEqual(['GET', 'POST', 'GET'])
  })

  it('a receipt the service refuses after the create shows the upload failure under the header until the next add', async () => {
    fetchMock.mockResolvedValue(new Response('too large', { status: 413 }))
    serveRequests(requestMock, { 'POST /expenses': { id: 41 } })
    const { wrapper } = await mountView(ExpensesView, { shell: pickerShell() })
    await fillForm(wrapper, { description: 'Lunch', amount: '120' })
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to upload receipt:', new Error('Failed to upload receipt'))
    // The expense is saved without its receipt: the form closes and the list reloads.
    expect(wrapper.find('form').exists()).toBe(false)
    expect(sentRequests(requestMock).map((c) => c.method)).toEqual(['GET', 'POST', 'GET'])
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte ladda upp kvittot')
    // The next add starts without it.
    await fillForm(wrapper, { description: 'Taxi', amount: '80' })
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte ladda upp kvittot')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it.each([
    { case: 'a cancelled dialog', shell: pickerShell(null), logged: false },
    { case: 'a file that cannot be read', shell: { ...pickerShell(), 'plugin:fs|read_file': () => Promise.reject('No such file or directory') }, logged: true },
  ])('$case leaves no pending receipt', async ({ shell, logged }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(ExpensesView, { shell })
    await fillForm(wrapper, {})
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    expect(wrapper.find('form').text()).toContain('Klicka för att bifoga kvitto')
    expect(vi.mocked(console.error).mock.calls).toEqual(logged ? [['Failed to select receipt:', 'No such file or directory']] : [])
  })

  it('the chip\'s cross drops the pending receipt without a question, and the next pick takes its place', async () => {
    serveRequests(requestMock, { 'POST /expenses': { id: 8 } })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell: pickerShell() })
    await fillForm(wrapper, { description: 'Lunch', amount: '120' })
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    await wrapper.find('button[aria-label="Ta bort kvitto"]').trigger('click')
    expect(wrapper.find('form').text()).not.toContain('Lunch.Jpeg')
    bridge.answers['plugin:dialog|open'] = '/tmp/second.pdf'
    await buttonByText(wrapper, 'Klicka för att bifoga kvitto').trigger('click')
    await flushPromises()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(uploads().map((u) => [u.name, u.type])).toEqual([['second.pdf', 'application/pdf']])
    expect(bridge.calls.some((c) => c.cmd === 'plugin:dialog|confirm')).toBe(false)
  })
})

describe('the receipt of a listed expense', () => {
  it('shows the badge, links to the built-in web address and is removed only after a yes', async () => {
    serveRequests(requestMock, { 'GET /expenses': [expense(1, { receipt_path: 'receipts/ab12.pdf' })] })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell: { 'plugin:dialog|confirm': false } })
    expect(wrapper.find('li span[title="Kvitto bifogat"]').text()).toBe('Kvitto')
    expect(wrapper.find('li button[title="Bifoga kvitto"]').exists()).toBe(false)
    const link = wrapper.find('li a')
    expect([link.attributes('href'), link.attributes('target'), link.text()]).toEqual([
      'https://tidvara.se/storage/receipts/ab12.pdf',
      '_blank',
      'Visa kvitto',
    ])
    await buttonByText(wrapper, 'Ta bort kvitto').trigger('click')
    await flushPromises()
    expect(sentRequests(requestMock)).toHaveLength(1)

    bridge.answers['plugin:dialog|confirm'] = true
    await buttonByText(wrapper, 'Ta bort kvitto').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter((c) => c.cmd === 'plugin:dialog|confirm').map((c) => c.args)).toEqual([
      { message: 'Vill du ta bort kvittot?' },
      { message: 'Vill du ta bort kvittot?' },
    ])
    expect(sentRequests(requestMock).slice(1).map((c) => `${c.method} ${c.path}`)).toEqual([
      'DELETE /expenses/1/receipt',
      'GET /expenses?from=2026-02-08&to=2026-03-10',
    ])
  })

  it('is attached from the card at once, with a spinner on that card while it uploads', async () => {
    const upload = deferred<Response>()
    fetchMock.mockReturnValue(upload.promise)
    serveRequests(requestMock, { 'GET /expenses': [expense(1), expense(2)] })
    const { wrapper } = await mountView(ExpensesView, { shell: pickerShell('/tmp/kvitto.') })
    const attach = () => wrapper.findAll('li button[title="Bifoga kvitto"]')
    await attach()[1].trigger('click')
    await flushPromises()
    expect(attach().map((b) => b.attributes('disabled') !== undefined)).toEqual([false, true])
    expect(attach()[1].find('.animate-spin').exists()).toBe(true)
    upload.resolve(new Response('{}', { status: 200 }))
    await flushPromises()
    expect(uploads()).toEqual([expect.objectContaining({ url: 'http://127.0.0.1:8787/api/expenses/2/receipt', name: 'kvitto.', type: 'application/pdf' })])
    expect(sentRequests(requestMock, 'GET')).toHaveLength(2)
    expect(attach().map((b) => b.attributes('disabled') !== undefined)).toEqual([false, false])
  })

  it.each([
    { case: 'the service refuses the file', shell: pickerShell(), status: 413, logged: new Error('Failed to upload receipt') },
    { case: 'the picked path is a directory', shell: { ...pickerShell(), 'plugin:fs|read_file': () => Promise.reject('Is a directory') }, status: 200, logged: 'Is a directory' },
  ])('when $case, the failure shows under the header with the form closed, until the next attach', async ({ shell, status, logged }) => {
    fetchMock.mockResolvedValue(new Response('', { status }))
    serveRequests(requestMock, { 'GET /expenses': [expense(1)] })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell })
    await wrapper.find('li button[title="Bifoga kvitto"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('form').exists()).toBe(false)
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte ladda upp kvittot')
    expect(console.error).toHaveBeenCalledWith('Failed to upload receipt:', logged)
    expect(sentRequests(requestMock, 'GET')).toHaveLength(1)
    expect(wrapper.find('li button[title="Bifoga kvitto"]').exists()).toBe(true)

    bridge.answers['plugin:dialog|open'] = null
    await wrapper.find('li button[title="Bifoga kvitto"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte ladda upp kvittot')

    Object.assign(bridge.answers, pickerShell())
    fetchMock.mockReturnValue(new Promise(() => {}))
    await wrapper.find('li button[title="Bifoga kvitto"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it('a dialog cancelled on one card keeps the upload under way on another', async () => {
    const upload = deferred<Response>()
    fetchMock.mockReturnValue(upload.promise)
    serveRequests(requestMock, { 'GET /expenses': [expense(1), expense(2)] })
    const { wrapper, bridge } = await mountView(ExpensesView, { shell: pickerShell() })
    const attach = () => wrapper.findAll('li button[title="Bifoga kvitto"]')
    await attach()[0].trigger('click')
    await flushPromises()
    bridge.answers['plugin:dialog|open'] = null
    await attach()[1].trigger('click')
    await flushPromises()
    expect(attach().map((b) => b.attributes('disabled') !== undefined)).toEqual([true, false])
    expect(attach()[0].find('.animate-spin').exists()).toBe(true)
    upload.resolve(new Response('{}', { status: 200 }))
    await flushPromises()
    expect(uploads().map((u) => u.url)).toEqual(['http://127.0.0.1:8787/api/expenses/1/receipt'])
  })
})
