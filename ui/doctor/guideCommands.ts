// Commands the network guide offers for copying, exactly as the user types them.
export const GUIDE_COMMANDS = {
  nmcli:
    'sudo nmcli con mod "Wired connection 1" ipv4.addresses 192.168.10.2/24 ipv4.method manual && sudo nmcli con up "Wired connection 1"',
  linux_ip: 'sudo ip addr add 192.168.10.1/24 dev eth0',
  ping: 'ping 192.168.10.2',
  hostname_cmd: 'hostname -I',
} as const

export type GuideCommandId = keyof typeof GUIDE_COMMANDS

export type ConnectionTab = 'ethernet' | 'wifi'
export type SystemTab = 'macos' | 'windows' | 'linux'

/** The system tab the guide opens on: the system it is given, macOS when none. */
export function initialSystemTab(os: string | undefined): string {
  return os || 'macos'
}

/** Which system's steps a system tab shows: anything but macOS and Windows shows Linux. */
export function stepsShownFor(tab: string): SystemTab {
  return tab === 'windows' || tab === 'macos' ? tab : 'linux'
}
