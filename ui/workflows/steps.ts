// The four fixed steps of the calibration wizard, in both page languages.

export interface WizardStep {
  stepNum: 1 | 2 | 3 | 4
  shortLabel: string
  armTag: string
  title: string
  desc: string
  btnText: string
  mode: 'middle' | 'sweep'
}

const ZH: WizardStep[] = [
  { stepNum: 1, shortLabel: '左臂中位', armTag: '左主臂', title: '将【左主臂】摆成 90° 直角', desc: '大臂垂直立起，小臂水平向前，夹爪张开一半。', btnText: '摆好了，确认左臂中位 (1/4)', mode: 'middle' },
  { stepNum: 2, shortLabel: '左臂行程', armTag: '左主臂', title: '来回转动【左主臂】全部 6 个关节', desc: '从底座到夹爪，逐个关节从最小角度掰到最大角度。', btnText: '转完了，保存左臂行程 (2/4)', mode: 'sweep' },
  { stepNum: 3, shortLabel: '右臂中位', armTag: '右主臂', title: '将【右主臂】摆成 90° 直角', desc: '大臂垂直立起，小臂水平向前，夹爪张开一半。', btnText: '摆好了，确认右臂中位 (3/4)', mode: 'middle' },
  { stepNum: 4, shortLabel: '右臂行程', armTag: '右主臂', title: '来回转动【右主臂】全部 6 个关节', desc: '从底座到夹爪，逐个关节从最小角度掰到最大角度。', btnText: '转完了，完成全部校准 (4/4)', mode: 'sweep' },
]

const EN: WizardStep[] = [
  { stepNum: 1, shortLabel: 'Left Mid', armTag: 'Left Arm', title: 'Move [Left Leader Arm] to 90° midpoint', desc: 'Upper arm vertical, forearm horizontal forward, gripper half open.', btnText: 'Confirmed Left Arm Midpoint (1/4)', mode: 'middle' },
  { stepNum: 2, shortLabel: 'Left Range', armTag: 'Left Arm', title: 'Rotate all 6 joints of [Left Leader Arm]', desc: 'From base to gripper, move each joint through its full range of motion.', btnText: 'Done, Save Left Arm Range (2/4)', mode: 'sweep' },
  { stepNum: 3, shortLabel: 'Right Mid', armTag: 'Right Arm', title: 'Move [Right Leader Arm] to 90° midpoint', desc: 'Upper arm vertical, forearm horizontal forward, gripper half open.', btnText: 'Confirmed Right Arm Midpoint (3/4)', mode: 'middle' },
  { stepNum: 4, shortLabel: 'Right Range', armTag: 'Right Arm', title: 'Rotate all 6 joints of [Right Leader Arm]', desc: 'From base to gripper, move each joint through its full range of motion.', btnText: 'Done, Complete Calibration (4/4)', mode: 'sweep' },
]

export function wizardSteps(isZh: boolean): WizardStep[] {
  return isZh ? ZH : EN
}

/** The midpoint photo is mirrored for the right arm. */
export function isRightArm(step: WizardStep): boolean {
  return step.armTag.includes('右') || step.armTag.includes('Right')
}

export const CALIBRATION_HINTS = {
  connecting: { zh: '⏳ 正在连接主控臂串口...', en: '⏳ 正在连接主控臂串口...' },
  middle: { zh: '电机已就绪：请将机械臂摆成 90° 直角后点击下方按钮', en: 'Servos ready: Pose arm into 90° midpoint then click confirm below' },
  sweep: { zh: '正在实时记录角度：请把每个关节来回掰动一遍后点击下方按钮', en: 'Recording joint limits: Rotate each joint through its range then click confirm' },
  saved: { zh: '✔ 校准数据已保存', en: '✔ Calibration data saved' },
} as const
