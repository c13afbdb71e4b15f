import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { request } from '../api/client'
import { removeFakeBridge } from '../shell/fake-bridge'
import MileageView from './MileageView.vue'
import { buttonByText, mountView, sentRequests, serveRequests } from './recordViewTesting'

vi.mock('../api/client', () => ({ request: vi.fn(), apiConfig: { baseUrl: 'https://tidvara.se/api', token: 't' } }))
const requestMock = vi.mocked(request)

beforeEach(() => {
  process.env.TZ = 'Europe/Stockholm'
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2026-03-10T10:00:00+01:00'))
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
const trip = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  from_location: 'Stockholm',
  to_location: 'Uppsala',
  distance_km: 70,
  rate_per_km: 25,
  purpose: 'Kundmöte',
  is_round_trip: false,
  is_billable: true,
  date: '2026-03-09',
  project_id: 1,
  project: { name: 'Webbplats' },
  ...extra,
})

async function openWith(wrapper: Wrapper, values: { from?: string; to?: string; distance?: string; rate?: string; purpose?: string; project?: string }) {
  await buttonByText(wrapper, 'Lägg till körning').trigger('click')
  const form = wrapper.find('form')
  const [from, to, purpose] = form.findAll('input[type="text"]')
  const [distance, rate] = form.findAll('input[type="number"]')
  if (values.from !== undefined) await from.setValue(values.from)
  if (values.to !== undefined) await to.setValue(values.to)
  if (values.distance !== undefined) await distance.setValue(values.distance)
  if (values.rate !== undefined) await rate.setValue(values.rate)
  if (values.purpose !== undefined) await purpose.setValue(values.purpose)
  if (values.project !== undefined) await form.find('select').setValue(values.project)
}

describe('adding a trip', () => {
  it.each([
    {
      case: 'every field at the default rate',
      values: { from: 'Stockholm', to: 'Uppsala', distance: '70', purpose: 'Möte', project: '1' },
      body: { project_id: 1, date: '2026-03-10', from_location: 'Stockholm', to_location: 'Uppsala', distance_km: 70, purpose: 'Möte', is_round_trip: false, is_billable: true, rate_per_km: 25 },
    },
    {
      case: 'no purpose, no project, the rate emptied',
      values: { from: 'A', to: 'B', distance: '12.5', rate: '' },
      body: { date: '2026-03-10', from_location: 'A', to_location: 'B', distance_km: 12.5, is_round_trip: false, is_billable: true, rate_per_km: '' },
    },
  ])('with $case sends $body', async ({ values, body }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(MileageView, { user: { default_mileage_rate: 25 } })
    await openWith(wrapper, values)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    const [post] = sentRequests(requestMock, 'POST')
    expect(JSON.stringify(post.body)).toBe(JSON.stringify(body))
  })

  it.each([
    { case: 'the user\'s own rate', user: { default_mileage_rate: 18.5 }, rate: '18.5' },
    { case: 'a rate of 0', user: { default_mileage_rate: 0 }, rate: '25' },
    { case: 'no rate', user: { id: 1 }, rate: '25' },
  ])('the rate starts at $rate for $case', async ({ user, rate }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(MileageView, { user })
    await openWith(wrapper, {})
    expect((wrapper.findAll('form input[type="number"]')[1].element as HTMLInputElement).value).toBe(rate)
  })

  it('reads the default rate again at each reset', async () => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(MileageView, { user: { default_mileage_rate: 20 } })
    const { useAuthStore } = await import('../stores/auth')
    useAuthStore().user = { default_mileage_rate: 30 } as never
    await openWith(wrapper, {})
    await buttonByText(wrapper, 'Avbryt').trigger('click')
    await buttonByText(wrapper, 'Lägg till körning').trigger('click')
    expect((wrapper.findAll('form input[type="number"]')[1].element as HTMLInputElement).value).toBe('30')
  })

  it.each([
    { case: 'no start place', values: { to: 'B', distance: '5' }, disabled: true },
    { case: 'no destination', values: { from: 'A', distance: '5' }, disabled: true },
    { case: 'no distance', values: { from: 'A', to: 'B' }, disabled: true },
    { case: 'a distance of 0', values: { from: 'A', to: 'B', distance: '0' }, disabled: true },
    { case: 'an emptied rate', values: { from: 'A', to: 'B', distance: '5', rate: '' }, disabled: false },
  ])('with $case the button is disabled: $disabled', async ({ values, disabled }) => {
    serveRequests(requestMock, {})
    const { wrapper } = await mountView(MileageView)
    await openWith(wrapper, values)
    expect(wrapper.find('form button[type="submit"]').attributes('disabled') !== undefined).toBe(disabled)
  })

  it('a failed create shows "Kunde inte spara" and keeps what was entered', async () => {
    serveRequests(requestMock, {
      'POST /mileage-logs': () => {
        throw new Error('422')
      },
    })
    const { wrapper } = await mountView(MileageView)
    await openWith(wrapper, { from: 'A', to: 'B', distance: '5' })
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Kunde inte spara')
    expect((wrapper.find('form input[type="text"]').element as HTMLInputElement).value).toBe('A')
    expect(console.error).toHaveBeenCalledWith('Failed to create mileage log:', expect.any(Error))
  })
})

describe('the list', () => {
  it('shows each trip with its amount at kronor per mil, and the distance and money totals', async () => {
    const trips = [
      trip(1),
      trip(2, { from_location: 'Kontoret', to_location: 'Kunden', distance_km: 42.1, rate_per_km: 18.5, purpose: null, project: null, is_round_trip: true }),
      trip(3, { distance_km: 0.2, rate_per_km: 25 }),
    ]
    serveRequests(requestMock, { 'GET /mileage-logs': trips })
    const { wrapper } = await mountView(MileageView)
    expect(sentRequests(requestMock, 'GET')[0].path).toBe('/mileage-logs?from=2026-02-08&to=2026-03-10')
    const cards = wrapper.findAll('li').map((li) => ({
      title: li.find('p.text-sm').text(),
      details: li.findAll('p.text-xs span').map((s) => s.text()),
      amount: li.find('.tabular-nums').text(),
    }))
    expect(cards).toEqual([
      { title: 'Stockholm → Uppsala', details: ['2026-03-09', '70 km', 'Kundmöte', 'Webbplats'], amount: '175,00\u00a0kr' },
      { title: 'Kontoret → Kunden', details: ['2026-03-09', '42.1 km'], amount: '77,89\u00a0kr' },
      { title: 'Stockholm → Uppsala', details: ['2026-03-09', '0.2 km', 'Kundmöte', 'Webbplats'], amount: '0,50\u00a0kr' },
    ])
    expect(wrapper.text()).toContain('Senaste 30 dagarna: 112.3 km253,39\u00a0kr')
  })

  it('shows amounts exact to the öre, half away from zero, and a total that adds up the cards', async () => {
    const trips = [trip(1, { distance_km: 33.3, rate_per_km: 18.5 }), trip(2, { distance_km: 0.7, rate_per_km: 1.5 }), trip(3, { distance_km: 0.7, rate_per_km: 1.5 })]
    serveRequests(requestMock, { 'GET /mileage-logs': trips })
    const { wrapper } = await mountView(MileageView)
    expect(wrapper.findAll('li .tabular-nums').map((amount) => amount.text())).toEqual(['61,61\u00a0kr', '0,11\u00a0kr', '0,11\u00a0kr'])
    expect(wrapper.text()).toContain('Senaste 30 dagarna: 34.7 km61,83\u00a0kr')
  })

  const zeros = (count: number) => '0'.repeat(count)
  it.each([
    { distances: [12.3456789], cards: ['12.3456789'], total: '12.3456789' },
    { distances: [1e21], cards: [`1${zeros(21)}`], total: `1${zeros(21)}` },
    { distances: [1e-7, 2.5e-7], cards: ['0.0000001', '0.00000025'], total: '0.00000035' },
    { distances: [1e303], cards: [`1${zeros(303)}`], total: `1${zeros(303)}` },
    // A sum past the largest number is still the sum of the cards.
    { distances: [1.5e308, 1.5e308], cards: [`15${zeros(307)}`, `15${zeros(307)}`], total: `3${zeros(308)}` },
    { distances: [0.1, 0.2], cards: ['0.1', '0.2'], total: '0.3' },
  ])('writes the distances $distances in their shortest plain decimal form', async ({ distances, cards, total }) => {
    serveRequests(requestMock, { 'GET /mileage-logs': distances.map((distance_km, i) => trip(i + 1, { distance_km })) })
    const { wrapper } = await mountView(MileageView)
    expect(wrapper.findAll('li p.text-xs span').filter((s) => s.text().endsWith(' km')).map((s) => s.text())).toEqual(cards.map((km) => `${km} km`))
    expect(wrapper.text()).toContain(`Senaste 30 dagarna: ${total} km`)
  })

  it('an empty list shows "Inga körningar" and no totals', async () => {
    serveRequests(requestMock, { 'GET /mileage-logs': [] })
    const { wrapper } = await mountView(MileageView)
    expect(wrapper.text()).toContain('Inga körningar')
    expect(wrapper.text()).not.toContain('Senaste 30 dagarna')
  })

  it('an edit with purpose and project emptied sends neither, in the update order', async () => {
    serveRequests(requestMock, { 'GET /mileage-logs': [trip(4)], 'PATCH /mileage-logs/{id}': {} })
    const { wrapper } = await mountView(MileageView)
    await wrapper.find('button[aria-label="Redigera"]').trigger('click')
    const form = wrapper.find('li form')
    expect(form.findAll('input[type="text"]').map((i) => i.attributes('placeholder'))).toEqual([undefined, undefined, 'Syfte'])
    await form.findAll('input[type="text"]')[2].setValue('')
    ;(form.findAll('option')[0].element as HTMLOptionElement).selected = true
    await form.find('select').trigger('change')
    await form.trigger('submit')
    await flushPromises()
    const [patch] = sentRequests(requestMock, 'PATCH')
    expect(patch.path).toBe('/mileage-logs/4')
    expect(JSON.stringify(patch.body)).toBe(
      JSON.stringify({ from_location: 'Stockholm', to_location: 'Uppsala', distance_km: 70, is_round_trip: false, is_billable: true, rate_per_km: 25, date: '2026-03-09' }),
    )
    expect(wrapper.find('li form').exists()).toBe(false)
  })

  it('asks before deleting with the start place and the destination', async () => {
    serveRequests(requestMock, { 'GET /mileage-logs': [trip(4)] })
    const { wrapper, bridge } = await mountView(MileageView, { shell: { 'plugin:dialog|confirm': true } })
    await wrapper.find('button[aria-label="Ta bort"]').trigger('click')
    await flushPromises()
    expect(bridge.calls.find((c) => c.cmd === 'plugin:dialog|confirm')?.args).toEqual({ message: 'Ta bort Stockholm - Uppsala?' })
    expect(sentRequests(requestMock, 'DELETE').map((c) => c.path)).toEqual(['/mileage-logs/4'])
  })
})
