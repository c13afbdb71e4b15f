import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { authApi } from '../api/auth'
import { apiConfig, setApiUrl, setToken } from '../api/client'
import { DEFAULT_API_URL } from '../lib/serviceAddress'
import { i18n, setLocale } from '../locales'
import { installFakeBridge, removeFakeBridge } from '../shell/fake-bridge'
import Login from './Login.vue'

vi.mock('../api/auth', () => ({
  authApi: { login: vi.fn(), logout: vi.fn(), getUser: vi.fn() },
}))

const USER = { id: 1, name: 'Demo', timer_round_to_minutes: 1, default_mileage_rate: 25 }

beforeEach(() => {
  setActivePinia(createPinia())
  setLocale('sv')
  installFakeBridge()
})
afterEach(async () => {
  await setToken(null)
  removeFakeBridge()
  vi.resetAllMocks()
  localStorage.clear()
})

async function mountFilled() {
  const wrapper = mount(Login, { global: { plugins: [i18n] } })
  await wrapper.find('#email').setValue('demo@tidvara.test')
  await wrapper.find('#password').setValue('secret')
  return wrapper
}

// A sign-in that waits until the test lets it answer.
function pendingLogin() {
  const answer: { resolve: () => void; reject: (error: unknown) => void } = { resolve() {}, reject() {} }
  vi.mocked(authApi.login).mockImplementation(
    () =>
      new Promise((resolve, reject) => {
        answer.resolve = () => resolve({ token: 'new-token', user: USER })
        answer.reject = reject
      }),
  )
  return answer
}

describe('submitting', () => {
  it('signs in against the built-in address, whatever was stored, and reports success', async () => {
    setApiUrl('https://tidvara.test/api')
    let baseUrlSeen = ''
    vi.mocked(authApi.login).mockImplementation(async () => {
      baseUrlSeen = apiConfig.baseUrl
      return { token: 'new-token', user: USER }
    })
    const wrapper = await mountFilled()
    await wrapper.find('form').trigger('submit')
    await flushPromises()

    expect(authApi.login).toHaveBeenCalledWith('demo@tidvara.test', 'secret')
    expect(baseUrlSeen).toBe(DEFAULT_API_URL)
    expect(localStorage.getItem('api_url')).toBe(DEFAULT_API_URL)
    expect(wrapper.emitted('login-success')).toHaveLength(1)
  })

  it('while under way disables the button with a spinner and does not send again', async () => {
    const answer = pendingLogin()
    const wrapper = await mountFilled()
    await wrapper.find('form').trigger('submit')
    const button = wrapper.find('button[type="submit"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.text()).toBe('Loggar in...')
    expect(button.find('svg.animate-spin').exists()).toBe(true)

    await wrapper.find('form').trigger('submit')
    expect(authApi.login).toHaveBeenCalledTimes(1)

    answer.resolve()
    await flushPromises()
    expect(button.attributes('disabled')).toBeUndefined()
    expect(button.text()).toBe('Logga in')
  })
})

describe('a refused sign-in', () => {
  it('shows the failure until the next attempt starts, and keeps the fields', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(authApi.login).mockRejectedValueOnce(new Error('The provided credentials are incorrect.'))
    const wrapper = await mountFilled()
    await wrapper.find('form').trigger('submit')
    await flushPromises()

    expect(wrapper.find('[role="alert"]').text()).toBe('The provided credentials are incorrect.')
    expect((wrapper.find('#email').element as HTMLInputElement).value).toBe('demo@tidvara.test')
    expect((wrapper.find('#password').element as HTMLInputElement).value).toBe('secret')
    expect(wrapper.emitted('login-success')).toBeUndefined()

    const answer = pendingLogin()
    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('[role="alert"]').exists()).toBe(false)
    answer.reject(new Error('Still wrong'))
    await flushPromises()
    expect(wrapper.find('[role="alert"]').text()).toBe('Still wrong')
  })
})

describe('the fields and links', () => {
  it('ties each label to its field and points both links at the service', () => {
    const wrapper = mount(Login, { global: { plugins: [i18n] } })
    for (const [id, type, autocomplete] of [
      ['email', 'email', 'email'],
      ['password', 'password', 'current-password'],
    ]) {
      const field = wrapper.find(`#${id}`)
      expect(wrapper.find(`label[for="${id}"]`).exists()).toBe(true)
      expect(field.attributes()).toMatchObject({ type, autocomplete, required: '' })
    }
    const links = wrapper.findAll('a').map((a) => a.attributes())
    expect(links).toEqual([
      expect.objectContaining({ href: 'https://tidvara.se/forgot-password', target: '_blank', tabindex: '-1' }),
      expect.objectContaining({ href: 'https://tidvara.se/register', target: '_blank' }),
    ])
    expect(links[1]).not.toHaveProperty('tabindex')
  })
})
