import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { authApi, type User } from '../api/auth'
import { hasToken, holdStoredToken, restoreToken, setToken } from '../api/client'

// Where an earlier version of the page kept the token; it is moved to the credential store.
const LEGACY_TOKEN_KEY = 'api_token'

export const useAuthStore = defineStore('auth', () => {
  const user = ref<User | null>(null)
  const loading = ref(false)
  const error = ref<string | null>(null)
  const isLoggedIn = computed(() => user.value !== null && hasToken())

  // Sign-ins and sign-outs begun so far: a stored token that comes after one of them belongs to a
  // session the user has already moved on from.
  let sessionMoves = 0

  async function login(email: string, password: string): Promise<boolean> {
    sessionMoves++
    loading.value = true
    error.value = null
    try {
      user.value = (await authApi.login(email, password)).user
      return true
    } catch (failure) {
      console.error('Login error:', failure)
      error.value = failure instanceof Error ? failure.message : 'Login failed. Please try again.'
      return false
    } finally {
      loading.value = false
    }
  }

  // The sign-out under way: a second one meanwhile (another click) sends nothing, and settles as it does.
  let loggingOut: Promise<void> | null = null

  function logout(): Promise<void> {
    if (loggingOut) return loggingOut
    sessionMoves++
    const run = (async () => {
      loading.value = true
      try {
        await authApi.logout()
      } finally {
        user.value = null
        loading.value = false
        loggingOut = null
      }
    })()
    loggingOut = run
    return run
  }

  // Any failure means the token is no good to this run: it is dropped without a word.
  async function fetchUser(): Promise<void> {
    if (!hasToken()) return
    loading.value = true
    try {
      user.value = await authApi.getUser()
    } catch {
      await setToken(null)
      user.value = null
    } finally {
      loading.value = false
    }
  }

  async function init(): Promise<void> {
    const legacy = localStorage.getItem(LEGACY_TOKEN_KEY)
    if (legacy) {
      await setToken(legacy)
      // Removed even when the store could not take it: the token is not left in the clear.
      localStorage.removeItem(LEGACY_TOKEN_KEY)
    } else {
      const { late } = await restoreToken()
      if (late) void restoreLate(late)
    }
    if (hasToken()) await fetchUser()
  }

  // The store answered only after the restore gave up waiting (it asked the user first): the
  // session is restored then, as at start, unless the user has signed in or out since.
  async function restoreLate(late: Promise<string | null>): Promise<void> {
    const moves = sessionMoves
    const token = await late
    if (!token || moves !== sessionMoves) return
    holdStoredToken(token)
    await fetchUser()
  }

  return { user, loading, error, isLoggedIn, login, logout, fetchUser, init }
})
