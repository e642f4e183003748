// The footer's version tooltip.
export interface VersionState {
  needUpdate: boolean
  updateUrl: string
  version: string
  message: string
}

export function versionTooltip(
  s: VersionState,
  uiVersion: string,
  t: (key: string) => string,
): string {
  if (s.message !== '') return s.message
  if (s.needUpdate) return t('footer.versionNeedUpdate') + (s.version ? ` (${s.version})` : '')
  return `${t('footer.versionOk')} (${t('footer.versionCurrent')}: ${uiVersion})`
}
