// Every key the page keeps in its local storage. Each holds one value; the page
// stores nothing else and never removes a key.
export const STORAGE_KEYS = {
  /** language choice: plain text "zh" or "en" */
  lang: 'corvanthe_studio_lang_v1',
  /** StudioConfig: JSON object */
  config: 'corvanthe_studio_config_v2',
  /** StageProgress: JSON object */
  progress: 'corvanthe_studio_progress_v2',
  /** recording preferences (TeleopPrefs): JSON object */
  teleopPrefs: 'corvanthe_studio_teleop_prefs_v1',
  /** training preferences (TrainPrefs): JSON object */
  trainPrefs: 'corvanthe_studio_train_prefs_v1',
  /** rollout preferences (InferPrefs): JSON object */
  inferPrefs: 'corvanthe_studio_infer_prefs_v1',
  /** the hardware doctor's view step: plain text "1" or "2" */
  hwViewStep: 'corvanthe_hw_viewstep_v1',
} as const

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS]

export const LANG_STORAGE_KEY = STORAGE_KEYS.lang
export const CONFIG_STORAGE_KEY = STORAGE_KEYS.config
export const PROGRESS_STORAGE_KEY = STORAGE_KEYS.progress
export const TELEOP_PREFS_STORAGE_KEY = STORAGE_KEYS.teleopPrefs
export const TRAIN_PREFS_STORAGE_KEY = STORAGE_KEYS.trainPrefs
export const INFER_PREFS_STORAGE_KEY = STORAGE_KEYS.inferPrefs
export const HW_VIEW_STEP_STORAGE_KEY = STORAGE_KEYS.hwViewStep
