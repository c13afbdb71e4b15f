import { defineStore } from 'pinia'
import { ref } from 'vue'

/**
 * Whether a stop's save of the counted time is under way. Held for the page, not per timer view:
 * a view mounted anew during a save, and a stop from the tray or a key, see the same save.
 */
export const useTimerSaveStore = defineStore('timerSave', () => {
  const saving = ref(false)
  return { saving }
})
