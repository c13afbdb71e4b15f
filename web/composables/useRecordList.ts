import { onMounted, onUnmounted, ref, type Ref } from 'vue'
import { logFailure } from './recordFailures'

/**
 * The loaded list of a record view: loaded at mount and by every `reload`. Loads may overlap:
 * the answer that arrives last fills `records`, and the first load to finish clears `loading`.
 */
export function useRecordList<T>(load: () => Promise<T[]>, failurePrefix: string) {
  const records = ref([]) as Ref<T[]>
  const loading = ref(false)
  let dropped = false

  async function reload(): Promise<void> {
    loading.value = true
    try {
      const answer = await load()
      if (!Array.isArray(answer)) throw new TypeError('the list answer is not an array')
      if (!dropped) records.value = answer
    } catch (failure) {
      logFailure(failurePrefix, failure)
    } finally {
      loading.value = false
    }
  }

  onMounted(reload)
  onUnmounted(() => {
    dropped = true
  })
  return { records, loading, reload }
}
