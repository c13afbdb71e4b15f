import { computed, reactive, ref, type Ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { logFailure } from './recordFailures'

/**
 * A text for a red line: a catalogue key, translated when shown so that it follows the
 * language, or one of the views' fixed texts.
 */
export type LineText = { key: string } | { fixed: string }

export function useLineText(line: Ref<LineText | null>) {
  const { t } = useI18n()
  return computed(() => (line.value === null ? null : 'key' in line.value ? t(line.value.key) : line.value.fixed))
}

interface AddFormOptions {
  /** When the form goes back to its defaults: on Cancel (the pattern) or on opening. */
  resetOn?: 'cancel' | 'open'
  /** Runs with every reset, for state that lives beside the form's values. */
  onReset?: () => void
}

interface CreateOptions {
  /** The error line's text when the create fails; none leaves the line empty. */
  failText?: LineText
  failurePrefix: string
  reload: () => Promise<void>
}

/** The add form of a record view: its values, open state, saving flag and error line. */
export function useAddForm<F extends object>(defaults: () => F, options: AddFormOptions = {}) {
  const form = reactive(defaults()) as F
  const showAddForm = ref(false)
  const saving = ref(false)
  const error = ref<LineText | null>(null)
  const errorText = useLineText(error)

  function resetForm(): void {
    Object.assign(form, defaults())
    options.onReset?.()
  }

  function openAddForm(): void {
    if (options.resetOn === 'open') resetForm()
    showAddForm.value = true
  }

  function cancelAddForm(): void {
    showAddForm.value = false
    if (options.resetOn !== 'open') resetForm()
  }

  /**
   * Sends the create once the view's own checks have passed. Success resets and closes the form
   * and reloads the list; a failure keeps the form with its values and shows the fail text.
   * The error line keeps its text until a create gets this far.
   */
  async function create(send: () => Promise<unknown>, { failText, failurePrefix, reload }: CreateOptions) {
    saving.value = true
    error.value = null
    try {
      await send()
    } catch (failure) {
      if (failText) error.value = failText
      logFailure(failurePrefix, failure)
      saving.value = false
      return
    }
    resetForm()
    showAddForm.value = false
    await reload()
    saving.value = false
  }

  return { form, showAddForm, saving, error, errorText, resetForm, openAddForm, cancelAddForm, create }
}
