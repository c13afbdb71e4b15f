// Planned failures of the local service: the next `times` requests with that method and API
// path answer `status` (see service/src/faults.js). Controlled through the echo server, which
// runs in the same process as the service.
import { ECHO_URL } from './env.js';

async function control(method, body) {
  const response = await fetch(`${ECHO_URL}/service-faults`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (response.status !== 204) throw new Error(`service faults: ${method} answered ${response.status} ${await response.text()}`);
}

// path is the service's own path, with "/api": { method: 'POST', path: '/api/time-logs' }.
export const planServiceFault = ({ method, path, status = 500, times = 1 }) => control('POST', { method, path, status, times });
export const clearServiceFaults = () => control('DELETE');
