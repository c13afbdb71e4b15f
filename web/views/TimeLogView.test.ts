import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { request } from '../api/client'
import { removeFakeBridge } from '../shell/fake-bridge'
import TimeLogView from './TimeLogView.vue'
import { buttonByText, mountView, sentRequests, serveRequests } from './recordViewTesting'

vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'https://tidvara.se/api', token: 't' } }))
const requestMock = vi.mocked(request)

beforeEach(() => {
  process.env.TZ = 'America/Los_Angeles'
  vi.useFakeTimers({ toFake: ['Date'] })
  // Evening in Los Angeles, already the next day in UTC.
  vi.setSystemTime(new Date('2026-03-10T20:00:00-07:00'))
  requestMock.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  removeFakeBridge()
  document.body.innerHTML = ''
})

type Wrapper = Awaited<ReturnType<typeof mountView>>['wrapper']
const numberFields = (wrapper: Wrapper) => wrapper.findAll('input[type="number"]')
const submitButton = (wrapper: Wrapper) => wrapper.find('form button[type="submit"]')

describe('adding time', () => {
  it.each([
    { case: '2 hours and 75 minutes', hours: '2', minutes: '75', description: 'Design', billable: true,
      body: { project_id: 1, date: '2026-03-11', minutes: 195, description: 'Design', is_billable: true } },
    { case: 'an hour with the minutes emptied, no description', hours: '1', minutes: '', description: '', billable: false,
      body: { project_id: 1, date: '2026-03-11', minutes: 60, is_billable: false } },
  ])('$case sends $body', async ({ hours, minutes, description, billable, body }) => {
    serveRequests(requestMock, { 'POST /time-logs': { id: 5 } })
    const { wrapper } = await mountView(TimeLogView)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    await wrapper.find('select').setValue('1')
    await numberFields(wrapper)[0].setValue(hours)
    await numberFields(wrapper)[1].setValue(minutes)
    await wrapper.find('input[type="text"]').setValue(description)
    await wrapper.find('input[type="checkbox"]').setValue(billable)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    const [post] = sentRequests(requestMock, 'POST')
    expect(post.path).toBe('/time-logs')
    expect(JSON.stringify(post.body)).toBe(JSON.stringify(body))
  })

  it.each([
    { case: 'no project', project: '', hours: '1', minutes: '0', disabled: true },
    { case: 'both fields at 0', project: '1', hours: '0', minutes: '0', disabled: true },
    { case: 'hours emptied, minutes at 0', project: '1', hours: '', minutes: '0', disabled: false },
    { case: 'minutes only', project: '1', hours: '0', minutes: '5', disabled: false },
  ])('with $case the button is disabled: $disabled', async ({ project, hours, minutes, disabled }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    if (project) await wrapper.find('select').setValue(project)
    await numberFields(wrapper)[0].setValue(hours)
    await numberFields(wrapper)[1].setValue(minutes)
    expect(submitButton(wrapper).attributes('disabled') !== undefined).toBe(disabled)
  })

  it('a total of 0 from an emptied field asks for a time and sends nothing', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    await wrapper.find('select').setValue('1')
    await numberFields(wrapper)[0].setValue('')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Ange tid')
    expect(sentRequests(requestMock, 'POST')).toEqual([])
  })

  it('an emptied date field sends nothing and shows nothing', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    await wrapper.find('select').setValue('1')
    await numberFields(wrapper)[1].setValue('30')
    await wrapper.find('input[type="date"]').setValue('')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock, 'POST')).toEqual([])
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
  })

  it('offers the projects with their customers after "Välj projekt..."', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(TimeLogView)
    await buttonByText(wrapper, 'Lägg till tid').trigger('click')
    expect(wrapper.findAll('option').map((o) => o.text())).toEqual(['Välj projekt...', 'Webbplats (Acme AB)', 'Intern'])
  })
})

describe('the list', () => {
  const entries = [
    { id: 1, date: '2026-03-10', minutes: 30, project: { name: 'Webbplats' }, description: 'Möte' },
    { id: 2, date: '2026-03-09', minutes: 45, project: null },
    { id: 3, date: '2026-03-10', minutes: 15, description: 'Kod' },
    { id: 4, date: '2026-03-05', minutes: '60' },
  ]

  it('groups by day in the order the days first come, labelled by the local day, with the total', async () => {
    serveRequests(requestMock, { 'GET /time-logs': entries })
    const { wrapper } = await mountView(TimeLogView)
    const groups = wrapper.findAll('section').map((section) => ({
      label: section.find('h3').text(),
      cards: section.findAll('li').map((li) => li.text()),
    }))
    expect(groups).toEqual([
      { label: 'Idag', cards: ['WebbplatsMöte0t 30m', 'Okänt projektKod0t 15m'] },
      { label: 'Igår', cards: ['Okänt projekt0t 45m'] },
      { label: 'tors 5 mars', cards: ['Okänt projekt1t 0m'] },
    ])
    expect(wrapper.text()).toContain('Senaste 7 dagarna2t 30m')
  })
})

describe('editing an entry', () => {
  const entry = { id: 7, date: '2026-03-10', minutes: 95, description: 'Design', project: { name: 'Webbplats' } }

  it.each([
    { case: 'new duration and description', hours: '2', minutes: '0', description: 'Ny', body: { minutes: 120, description: 'Ny' } },
    { case: 'description emptied', hours: '1', minutes: '35', description: '', body: { minutes: 95 } },
    { case: 'hours emptied', hours: '', minutes: '20', description: 'Design', body: { minutes: 20, description: 'Design' } },
  ])('$case sends $body', async ({ hours, minutes, description, body }) => {
    serveRequests(requestMock, { 'GET /time-logs': [entry], 'PATCH /time-logs/{id}': {} })
    const { wrapper } = await mountView(TimeLogView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    await numberFields(wrapper)[0].setValue(hours)
    await numberFields(wrapper)[1].setValue(minutes)
    await wrapper.find('form input[type="text"]').setValue(description)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock, 'PATCH')).toEqual([{ method: 'PATCH', path: '/time-logs/7', body }])
  })

  it('a total of 0 sends nothing and stays in edit mode', async () => {
    serveRequests(requestMock, { 'GET /time-logs': [entry] })
    const { wrapper } = await mountView(TimeLogView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    await numberFields(wrapper)[0].setValue('0')
    await numberFields(wrapper)[1].setValue('0')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(sentRequests(requestMock, 'PATCH')).toEqual([])
    expect(wrapper.find('form').exists()).toBe(true)
  })
})
