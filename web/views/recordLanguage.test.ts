// Every record view follows a change of language at once, except its fixed Swedish texts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { Component } from 'vue'
import { request } from '../api/client'
import { i18n } from '../locales'
import { removeFakeBridge } from '../shell/fake-bridge'
import TimeLogView from './TimeLogView.vue'
import TasksView from './TasksView.vue'
import ExpensesView from './ExpensesView.vue'
import MileageView from './MileageView.vue'
import { mountView, serveRequests } from './recordViewTesting'

vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'https://tidvara.se/api', token: 't' } }))
const requestMock = vi.mocked(request)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-10T10:00:00Z'))
  requestMock.mockReset()
})
afterEach(() => {
  vi.useRealTimers()
  removeFakeBridge()
  document.body.innerHTML = ''
  i18n.global.locale.value = 'sv'
})

const views: { name: string; view: Component; list: unknown[]; english: string[]; fixed: string[]; swedish: string[] }[] = [
  {
    name: 'time log',
    view: TimeLogView,
    list: [{ id: 1, date: '2026-03-10', minutes: 30 }],
    english: ['Log time manually', 'Add time', 'Today', 'Unknown project', 'Last 7 days'],
    fixed: [],
    swedish: ['Logga tid manuellt', 'Idag'],
  },
  {
    name: 'tasks',
    view: TasksView,
    list: [{ id: 1, title: 'Offert', project_id: null, due_date: '2026-03-10', is_completed: false }],
    english: ['Add task', 'All projects', 'Completed', 'Today'],
    fixed: ['Filter:'],
    swedish: ['Lägg till uppgift'],
  },
  {
    name: 'expenses',
    view: ExpensesView,
    list: [{ id: 1, description: 'Tåg', amount: 10, category: 'travel', is_billable: false, date: '2026-03-09', receipt_path: 'r.pdf' }],
    english: ['Register expenses', 'Add expense', 'Travel', 'View receipt', 'Remove receipt'],
    fixed: ['Senaste 30 dagarna', 'Ej fakturerbar', '10,00\u00a0kr', '2026-03-09'],
    swedish: ['Resa', 'Visa kvitto'],
  },
  {
    name: 'mileage',
    view: MileageView,
    list: [{ id: 1, from_location: 'A', to_location: 'B', distance_km: 70, rate_per_km: 25, is_round_trip: false, is_billable: true, date: '2026-03-09' }],
    english: ['Register trips', 'Add trip'],
    fixed: ['Senaste 30 dagarna: 70 km', '175,00\u00a0kr'],
    swedish: ['Registrera körningar'],
  },
]

describe.each(views)('the $name view', ({ view, list, english, fixed, swedish }) => {
  it('switches to English while mounted, keeping its fixed texts', async () => {
    serveRequests(requestMock, { 'GET /time-logs': list, 'GET /tasks': list, 'GET /expenses': list, 'GET /mileage-logs': list })
    const { wrapper } = await mountView(view)
    i18n.global.locale.value = 'en'
    await flushPromises()
    const text = wrapper.text()
    for (const shown of [...english, ...fixed]) expect(text).toContain(shown)
    for (const gone of swedish) expect(text).not.toContain(gone)
    expect(requestMock).toHaveBeenCalledTimes(1)
  })
})

describe('the texts of the open forms', () => {
  it.each([
    { view: ExpensesView, open: 'Add expense', english: ['Category', 'Travel', 'Click to attach receipt', 'Billable'], fixed: ['Project (valfritt)'] },
    { view: MileageView, open: 'Add trip', english: ['From', 'Rate per mil (10 km)', 'Round trip'], fixed: ['Project (valfritt)'] },
  ])('follow the language, with " (valfritt)" kept ($open)', async ({ view, open, english, fixed }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(view)
    i18n.global.locale.value = 'en'
    await flushPromises()
    await wrapper.findAll('button').find((b) => b.text() === open)!.trigger('click')
    for (const shown of [...english, ...fixed]) expect(wrapper.text()).toContain(shown)
  })

  it('the error line of a failed create follows the language too', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await wrapper.findAll('button').find((b) => b.text() === 'Lägg till tid')!.trigger('click')
    await wrapper.find('select').setValue('1')
    await wrapper.findAll('input[type="number"]')[0].setValue('')
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('[role="alert"]').text()).toBe('Ange tid')
    i18n.global.locale.value = 'en'
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Enter time')
  })
})
