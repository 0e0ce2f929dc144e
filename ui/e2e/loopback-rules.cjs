// Which addresses a test may hand the native core: only ones on this machine's
// loopback. Shared by the browser-test relay (loaded from Node) and the window
// tests (injected as a plain script into the program's page, where it defines
// `studioLoopbackRules`), so both refuse exactly the same requests.
;(function (rules) {
  'use strict'

  const MANIFEST_OBJECT = '/studio/releases/latest.json'

  /** A dotted IPv4 address, as the core's robot-host probe reads one (four decimal parts). */
  const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/

  /** Whether a host (name or literal, IPv6 with or without brackets) is this machine's loopback. */
  function isLoopbackHost(host) {
    let h = String(host).trim().toLowerCase()
    if (h.startsWith('[') && h.endsWith(']')) h = h.slice(1, -1)
    if (h.endsWith('.')) h = h.slice(0, -1)
    if (h === 'localhost' || h.endsWith('.localhost')) return true
    const v4 = IPV4.exec(h.replace(/^::ffff:/, ''))
    if (v4) return v4.slice(1).every((part) => Number(part) <= 255) && Number(v4[1]) === 127
    // ::1 in any spelling: every group zero but a last group of 1.
    if (/^[0:]+:0*1$/.test(h)) return true
    return false
  }

  /**
   * Why the robot-host address `piIp` must not reach the core, or null. The
   * core connects only to a literal IPv4 address or a bracketed IPv6 one and
   * never looks a name up, so only such literals can leave the machine.
   */
  function robotHostProblem(piIp) {
    if (typeof piIp !== 'string') return null
    const host = piIp.trim()
    const literal = IPV4.test(host) || host.startsWith('[')
    return literal && !isLoopbackHost(host) ? `${JSON.stringify(piIp)}, which is not a loopback address` : null
  }

  /** Why an HTTP(S) address the core would request must not reach it, or null. Blank means no request. */
  function urlProblem(address) {
    if (typeof address !== 'string' || address.trim() === '') return null
    let url
    try {
      url = new URL(address)
    } catch {
      try {
        url = new URL('http://' + address.trim()) // an address without a scheme is taken as plain http
      } catch {
        return `${JSON.stringify(address)}, whose host cannot be read`
      }
    }
    return isLoopbackHost(url.hostname) ? null : `${JSON.stringify(address)}, which is not on loopback`
  }

  /**
   * The addresses the core takes from its deployment settings (the parsed
   * JSON of its configuration file, or null): the manifest address, which
   * defaults to the bucket's release object, and the upload address of the
   * bucket, both as the core forms them (the upload address under its setting's name).
   */
  function deploymentAddresses(settings) {
    const text = (key) => (settings && typeof settings[key] === 'string' ? settings[key] : '')
    let endpoint = text('oss_endpoint')
    if (endpoint.startsWith('https://')) endpoint = endpoint.slice('https://'.length)
    endpoint = endpoint.replace(/\/+$/, '')
    if (endpoint.includes('://')) endpoint = ''
    const bucket = text('oss_bucket')
    const bucketUrl = bucket && endpoint ? `https://${bucket}.${endpoint}` : ''
    return {
      manifest_url: text('manifest_url') || (bucketUrl && bucketUrl + MANIFEST_OBJECT),
      oss_endpoint: bucketUrl && bucketUrl + '/', // where reports are uploaded
    }
  }

  /** Every address of the deployment settings that is not on loopback: [{ key, problem }]. */
  function deploymentProblems(settings) {
    const found = []
    for (const [key, address] of Object.entries(deploymentAddresses(settings))) {
      const problem = urlProblem(address)
      if (problem) found.push({ key, problem })
    }
    return found
  }

  /**
   * Why one request to the core must be refused, as { cmd, key, problem }, or
   * null. `request` is the parsed request line; `settings` the deployment
   * settings the core was started with.
   */
  function requestProblem(request, settings) {
    if (!request || typeof request !== 'object') return null
    const args = request.args && typeof request.args === 'object' ? request.args : {}
    const cmd = request.cmd
    const found = (key, problem) => (problem ? { cmd, key, problem } : null)
    switch (cmd) {
      case 'cmd_get_hardware_status':
        return found('piIp', robotHostProblem(args.piIp))
      case 'cmd_check_app_update':
        if (typeof args.customUrl === 'string' && args.customUrl.trim() !== '')
          return found('customUrl', urlProblem(args.customUrl))
        return found('manifest_url', urlProblem(deploymentAddresses(settings).manifest_url))
      case 'cmd_download_and_install_update':
        return found('downloadUrl', urlProblem(args.downloadUrl))
      case 'cmd_submit_feedback_report':
        return found('oss_endpoint', urlProblem(deploymentAddresses(settings).oss_endpoint))
      default:
        return null
    }
  }

  Object.assign(rules, { isLoopbackHost, robotHostProblem, urlProblem, deploymentAddresses, deploymentProblems, requestProblem })
})(typeof module === 'object' ? module.exports : (globalThis.studioLoopbackRules = {}))
