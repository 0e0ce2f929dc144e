import type { Tone } from './doctorRules'

// Icon tile and banner colours for each tone.
export const iconTone: Record<Tone, string> = {
  green: 'bg-emerald-50 text-emerald-600 ring-emerald-100',
  blue: 'bg-blue-50 text-blue-600 ring-blue-100',
  amber: 'bg-amber-50 text-amber-600 ring-amber-100',
  grey: 'bg-slate-100 text-slate-500 ring-slate-200',
}

export const bannerTone: Record<Tone, string> = {
  green: 'border-emerald-200 bg-emerald-50 text-emerald-800',
  blue: 'border-blue-200 bg-blue-50 text-blue-800',
  amber: 'border-amber-200 bg-amber-50 text-amber-800',
  grey: 'border-slate-200 bg-slate-50 text-slate-700',
}
