import { reactive, ref, type Ref } from 'vue'

/**
 * The one record of a list in edit mode, with the edit form's values. Edit mode follows the
 * record's id, so a reload that still holds the record keeps its card in edit mode.
 */
export function useInlineEdit<R extends { id: number }, E extends object>(toForm: (record: R) => E, empty: () => E) {
  const editing = ref(null) as Ref<R | null>
  const editForm = reactive(empty()) as E

  function startEdit(record: R): void {
    editing.value = record
    Object.assign(editForm, toForm(record))
  }

  function cancelEdit(): void {
    editing.value = null
    Object.assign(editForm, empty())
  }

  const isEditing = (record: R) => editing.value !== null && editing.value.id === record.id

  return { editing, editForm, startEdit, cancelEdit, isEditing }
}
