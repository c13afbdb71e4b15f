export interface LabelledProject {
  name: string
  customer?: { name: string } | null
}

/** A project's name, and its customer's in parentheses when it has one: "Webb (Acme AB)". */
export function projectOptionLabel(project: LabelledProject): string {
  const customer = project.customer?.name
  return customer ? `${project.name} (${customer})` : project.name
}
