import { ARM_PROFILE, ROBOT_MODEL, type StudioConfig } from '../app/storage'

/** A copy of the settings with the robot model and arm profile this workbench drives. */
export function withFixedRobot(config: StudioConfig): StudioConfig {
  return { ...config, robotModel: ROBOT_MODEL, armProfile: ARM_PROFILE }
}
