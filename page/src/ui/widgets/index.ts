// The shared widgets of every screen; each file holds a view and, beside it,
// the hook that carries its state.
export { ContextMenu, type ContextMenuItem } from './context-menu';
export { isRtl } from './direction';
export { AppFooter, AppLogo, faqUrl, LanguageMenu, openInBrowser } from './footer';
export { GroupCombobox } from './group-combobox';
export { useStableCallback } from './hooks';
export { OlderToggle } from './older-toggle';
export { menuPlacement } from './placement';
export { ScreenHeader } from './screen-header';
export { SearchBox } from './search-box';
export { SegmentedControl, SettingsRow, SettingsSection, SettingsToggle, StylePicker } from './settings';
export { groupSuggestions, settledGroup } from './use-group-combobox';
