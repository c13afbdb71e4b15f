import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { i18n, setLocale } from '../locales'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../shell/fake-bridge'
import Settings from './Settings.vue'

let bridge: FakeBridge

beforeEach(() => {
  bridge = installFakeBridge()
  setLocale('sv')
})
afterEach(() => {
  removeFakeBridge()
  localStorage.clear()
})

const mountSettings = () => mount(Settings, { global: { plugins: [i18n] } })
const pressed = (wrapper: ReturnType<typeof mountSettings>) =>
  wrapper
    .findAll('button[aria-pressed]')
    .filter((button) => button.attributes('aria-pressed') === 'true')
    .map((button) => button.text())

describe('the language buttons', () => {
  it.each([
    ['sv', ['Svenska']],
    ['en', ['English']],
    ['de', []],
  ])('with the locale %s mark %j', (locale, marked) => {
    setLocale(locale)
    expect(pressed(mountSettings())).toEqual(marked)
  })

  it('switch every text at once, mark the choice, store it and keep the view open', async () => {
    setLocale('de')
    const wrapper = mountSettings()
    await wrapper.find('button[aria-pressed]:last-of-type').trigger('click')

    expect(pressed(wrapper)).toEqual(['English'])
    expect(wrapper.find('h2').text()).toBe('Settings')
    expect(wrapper.text()).toContain('Manage customers')
    expect(localStorage.getItem('locale')).toBe('en')
    expect(wrapper.emitted('close')).toBeUndefined()

    await wrapper.findAll('button[aria-pressed]')[0].trigger('click')
    expect(pressed(wrapper)).toEqual(['Svenska'])
    expect(wrapper.find('h2').text()).toBe('Inställningar')
  })
})

describe('closing', () => {
  it.each([
    { where: 'the dark area around the card', selector: '.fixed', closes: 1 },
    { where: 'the close button', selector: 'button[title="Avbryt"]', closes: 1 },
    { where: 'the card', selector: '[role="dialog"]', closes: 0 },
    { where: 'the title inside the card', selector: 'h2', closes: 0 },
  ])('a click on $where emits close $closes time(s)', async ({ selector, closes }) => {
    const wrapper = mountSettings()
    await wrapper.find(selector).trigger('click')
    expect(wrapper.emitted('close') ?? []).toHaveLength(closes)
  })
})

describe('the service pages', () => {
  it('open from the built-in address even when another one is stored', async () => {
    localStorage.setItem('api_url', 'https://tidvara.test/api')
    const wrapper = mountSettings()
    const [customers, projects] = wrapper.findAll('button').filter((b) => b.text().startsWith('Hantera'))
    await customers.trigger('click')
    await projects.trigger('click')
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:shell|open', args: { path: 'https://tidvara.se/customers' } },
      { cmd: 'plugin:shell|open', args: { path: 'https://tidvara.se/projects' } },
    ])
  })
})
