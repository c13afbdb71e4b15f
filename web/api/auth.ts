import { request, setToken } from './client'

/** The signed-in account as the service sends it; the page reads two of its members. */
export interface User {
  timer_round_to_minutes: number
  default_mileage_rate: number
  [member: string]: unknown
}

export interface LoginResponse {
  token: string
  user: User
}

export const authApi = {
  async login(email: string, password: string): Promise<LoginResponse> {
    const answer = await request<LoginResponse>('POST', '/login', { email, password, device_name: 'Tidvara Desktop' })
    // A sign-in without a token or an account would pass for one that worked.
    if (typeof answer?.token !== 'string' || answer.token === '' || typeof answer.user !== 'object' || !answer.user) {
      throw new Error('The service answered the sign-in without a session')
    }
    await setToken(answer.token)
    return answer
  },

  /**
   * The token is gone afterwards whatever the service answers; its failure still reaches the
   * caller. The credential store's delete is not waited for: the session has ended in memory, and
   * the store's writes keep their order, so a sign-in after it cannot be overtaken.
   */
  async logout(): Promise<void> {
    try {
      await request('POST', '/logout')
    } finally {
      void setToken(null)
    }
  },

  getUser(): Promise<User> {
    return request<User>('GET', '/user')
  },
}
