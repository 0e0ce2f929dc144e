export * from './messages'
export * from './useStudioLocale'
