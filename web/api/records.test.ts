import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const request = vi.fn()
const apiConfig = { baseUrl: 'https://tidvara.se/api', token: 'tok-1' as string | null }
vi.mock('./client', () => ({ request: (...args: unknown[]) => request(...args), apiConfig }))

const { timeLogsApi } = await import('./timeLogs')
const { tasksApi } = await import('./tasks')
const { expensesApi } = await import('./expenses')
const { mileageLogsApi } = await import('./mileageLogs')
const { projectsApi } = await import('./projects')

beforeEach(() => {
  request.mockReset()
  request.mockResolvedValue(undefined)
})

// What request was given, with the body's members in the order they are sent.
function sent() {
  const [method, path, body] = request.mock.calls[0]
  return { method, path, body, order: body === undefined ? undefined : Object.keys(body) }
}

describe('list queries', () => {
  it.each([
    ['a single day', () => timeLogsApi.list({ from: '2025-05-02', to: '2025-05-02' }), '/time-logs?from=2025-05-02&to=2025-05-02'],
    ['expenses over a range', () => expensesApi.list({ from: '2025-04-02', to: '2025-05-02' }), '/expenses?from=2025-04-02&to=2025-05-02'],
    ['trips with an empty from', () => mileageLogsApi.list({ from: '', to: '2025-05-02' }), '/mileage-logs?to=2025-05-02'],
    ['no dates', () => timeLogsApi.list({}), '/time-logs'],
    ['tasks, flag false', () => tasksApi.list({ completed: false }), '/tasks?completed=false'],
    ['tasks, flag true', () => tasksApi.list({ completed: true }), '/tasks?completed=true'],
    ['tasks, no flag', () => tasksApi.list({}), '/tasks'],
    ['projects', () => projectsApi.list(), '/projects'],
  ])('%s', async (_name, call, path) => {
    await call()
    expect(sent()).toEqual({ method: 'GET', path, body: undefined, order: undefined })
  })

  it('form-encodes the values', async () => {
    await timeLogsApi.list({ from: 'a b&c', to: 'ö' })
    expect(sent().path).toBe('/time-logs?from=a+b%26c&to=%C3%B6')
  })
})

describe('request bodies and the rule on empty optional members', () => {
  it.each([
    [
      'timer entry with its start',
      () => timeLogsApi.create({ project_id: 3, date: '2025-05-02', minutes: 0, end_time: '11:00', is_billable: false, description: 'Design', start_time: '10:30' }),
      'POST', '/time-logs',
      { project_id: 3, date: '2025-05-02', minutes: 0, end_time: '11:00', is_billable: false, description: 'Design', start_time: '10:30' },
    ],
    [
      'timer entry without a recorded start',
      () => timeLogsApi.create({ project_id: 3, date: '2025-05-02', minutes: 15, end_time: '11:00', is_billable: true, description: 'Design', start_time: null }),
      'POST', '/time-logs',
      { project_id: 3, date: '2025-05-02', minutes: 15, end_time: '11:00', is_billable: true, description: 'Design' },
    ],
    [
      'time log entry without a description',
      () => timeLogsApi.create({ project_id: 3, date: '2025-05-02', minutes: 60, description: '', is_billable: true }),
      'POST', '/time-logs',
      { project_id: 3, date: '2025-05-02', minutes: 60, is_billable: true },
    ],
    [
      'time log edit with an emptied description and minutes',
      () => timeLogsApi.update(7, { minutes: '', description: '' }),
      'PATCH', '/time-logs/7',
      { minutes: '' },
    ],
    [
      'time log edit of 0 minutes keeps the member',
      () => timeLogsApi.update(7, { minutes: 0, description: ' x ' }),
      'PATCH', '/time-logs/7',
      { minutes: 0, description: ' x ' },
    ],
    [
      'task without a due date',
      () => tasksApi.create({ title: 'Report', project_id: 2, due_date: '' }),
      'POST', '/tasks',
      { title: 'Report', project_id: 2 },
    ],
    [
      'task edit losing its project and due date',
      () => tasksApi.update(4, { title: 'Report', project_id: null, due_date: '' }),
      'PATCH', '/tasks/4',
      { title: 'Report', project_id: null },
    ],
    [
      'expense with VAT 0, no project and no category',
      () => expensesApi.create({ project_id: null, date: '2025-05-02', description: 'Train', amount: 120, vat_amount: 0, category: '', is_billable: false }),
      'POST', '/expenses',
      { date: '2025-05-02', description: 'Train', amount: 120, is_billable: false },
    ],
    [
      'expense edit in its own order',
      () => expensesApi.update(5, { description: 'Train', amount: '120.50', vat_amount: 24, category: 'travel', is_billable: true, date: '2025-05-02', project_id: 2 }),
      'PATCH', '/expenses/5',
      { description: 'Train', amount: '120.50', vat_amount: 24, category: 'travel', is_billable: true, date: '2025-05-02', project_id: 2 },
    ],
    [
      'trip without a purpose or project',
      () => mileageLogsApi.create({ project_id: null, date: '2025-05-02', from_location: 'A', to_location: 'B', distance_km: 12, purpose: '', is_round_trip: false, is_billable: true, rate_per_km: 25 }),
      'POST', '/mileage-logs',
      { date: '2025-05-02', from_location: 'A', to_location: 'B', distance_km: 12, is_round_trip: false, is_billable: true, rate_per_km: 25 },
    ],
    [
      'trip edit with a rate of 0 keeps the rate',
      () => mileageLogsApi.update(9, { from_location: 'A', to_location: 'B', distance_km: 12, purpose: 'Visit', is_round_trip: true, is_billable: false, rate_per_km: 0, date: '2025-05-02', project_id: 0 }),
      'PATCH', '/mileage-logs/9',
      { from_location: 'A', to_location: 'B', distance_km: 12, purpose: 'Visit', is_round_trip: true, is_billable: false, rate_per_km: 0, date: '2025-05-02' },
    ],
  ])('%s', async (_name, call, method, path, body) => {
    await call()
    expect(sent()).toEqual({ method, path, body, order: Object.keys(body) })
  })

  it.each([
    ['delete a time log', () => timeLogsApi.delete(7), 'DELETE', '/time-logs/7'],
    ['delete a task', () => tasksApi.delete(4), 'DELETE', '/tasks/4'],
    ['toggle a task', () => tasksApi.toggle(4), 'PATCH', '/tasks/4/toggle'],
    ['delete an expense', () => expensesApi.delete(5), 'DELETE', '/expenses/5'],
    ['delete a receipt', () => expensesApi.deleteReceipt(5), 'DELETE', '/expenses/5/receipt'],
    ['delete a trip', () => mileageLogsApi.delete(9), 'DELETE', '/mileage-logs/9'],
  ])('%s sends no body', async (_name, call, method, path) => {
    await call()
    expect(request).toHaveBeenCalledWith(method, path)
  })

  it('passes the answer and the failure through unchanged', async () => {
    const created = { id: 11, description: 'Train' }
    request.mockResolvedValueOnce(created)
    await expect(expensesApi.create({ date: '2025-05-02', description: 'Train', amount: 1, is_billable: true })).resolves.toBe(created)
    const failure = Object.assign(new Error('The minutes field must be at least 1.'), { status: 422 })
    request.mockRejectedValueOnce(failure)
    await expect(timeLogsApi.update(1, { minutes: 0 })).rejects.toBe(failure)
  })
})

describe('receipt upload', () => {
  const fetchMock = vi.fn()
  const file = new File([new Uint8Array([37, 80, 68, 70])], 'kvitto.pdf', { type: 'application/pdf' })

  beforeEach(() => {
    fetchMock.mockReset()
    vi.stubGlobal('fetch', fetchMock)
    apiConfig.baseUrl = 'https://tidvara.se/api'
    apiConfig.token = 'tok-1'
  })
  afterEach(() => vi.unstubAllGlobals())

  it("posts one multipart part through the web view's own request, also to the service's host", async () => {
    fetchMock.mockResolvedValue(new Response('{"receipt_path":"receipts/1.pdf"}', { status: 201 }))
    await expect(expensesApi.uploadReceipt(12, file)).resolves.toEqual({ receipt_path: 'receipts/1.pdf' })
    expect(request).not.toHaveBeenCalled()
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe('https://tidvara.se/api/expenses/12/receipt')
    expect(init.method).toBe('POST')
    expect(init.headers).toEqual({ Authorization: 'Bearer tok-1', Accept: 'application/json' })
    const form = init.body as FormData
    expect([...form.keys()]).toEqual(['receipt'])
    const part = form.get('receipt') as File
    expect([part.name, part.type, [...new Uint8Array(await part.arrayBuffer())]]).toEqual(['kvitto.pdf', 'application/pdf', [37, 80, 68, 70]])
  })

  it.each([401, 413, 500])('fails on status %i with a plain error that carries no status', async (status) => {
    fetchMock.mockResolvedValue(new Response('{"message":"nope"}', { status }))
    const error = await expensesApi.uploadReceipt(12, file).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(Error)
    expect(error).toMatchObject({ message: 'Failed to upload receipt' })
    expect(error).not.toHaveProperty('status')
  })

  it('fails with the reading error on a success body that is not JSON', async () => {
    fetchMock.mockResolvedValue(new Response('<html>', { status: 200 }))
    await expect(expensesApi.uploadReceipt(12, file)).rejects.toBeInstanceOf(SyntaxError)
  })
})
