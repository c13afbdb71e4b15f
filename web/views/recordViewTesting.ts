// Mounting a record view for its tests: the real catalogue and stores, the projects and the
// signed-in user given, and the shell replaced by the recording fake.
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import type { Component } from 'vue'
import type { MockInstance } from 'vitest'
import { i18n } from '../locales'
import { useAuthStore } from '../stores/auth'
import { useProjectsStore } from '../stores/projects'
import { installFakeBridge } from '../shell/fake-bridge'
import type { Project } from '../api/projects'

export const PROJECTS: Project[] = [
  { id: 1, name: 'Webbplats', customer: { name: 'Acme AB' } },
  { id: 2, name: 'Intern' },
]

export interface ViewSetup {
  projects?: Project[]
  user?: Record<string, unknown> | null
  /** Answers of the fake shell, by command. */
  shell?: Record<string, unknown>
}

export async function mountView(view: Component, { projects = PROJECTS, user = { id: 1 }, shell = {} }: ViewSetup = {}) {
  const bridge = installFakeBridge(shell)
  const pinia = createPinia()
  setActivePinia(pinia)
  useProjectsStore().items = projects
  useAuthStore().user = user as never
  i18n.global.locale.value = 'sv'
  const wrapper = mount(view, { global: { plugins: [pinia, i18n] }, attachTo: document.body })
  await flushPromises()
  return { wrapper, bridge }
}

/** The answer of a call that the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

/** The first button whose text is the given text. */
export function buttonByText(wrapper: ReturnType<typeof mount>, text: string) {
  const button = wrapper.findAll('button').find((b) => b.text() === text)
  if (!button) throw new Error(`no button "${text}" in ${wrapper.html()}`)
  return button
}

type Route = unknown | ((body: unknown, path: string) => unknown)
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type RequestMock = MockInstance<(...args: any[]) => any>

/**
 * Answers `request` by method and path, the record id written as {id}: "PATCH /tasks/{id}".
 * A route that is a function gets the body and the full path; what it throws is the failure.
 * Unrouted lists answer empty, other unrouted calls nothing.
 */
export function serveRequests(request: RequestMock, routes: Record<string, Route>) {
  request.mockImplementation(async (method: string, path: string, body?: unknown) => {
    const key = `${method} ${path.split('?')[0].replace(/\/\d+(?=\/|$)/g, '/{id}')}`
    if (!(key in routes)) return method === 'GET' ? [] : undefined
    const route = routes[key]
    return typeof route === 'function' ? await route(body, path) : route
  })
}

/** The requests sent so far, optionally only those of one method. */
export function sentRequests(request: RequestMock, method?: string) {
  return request.mock.calls
    .map(([m, path, body]) => ({ method: m as string, path: path as string, body }))
    .filter((call) => method === undefined || call.method === method)
}
