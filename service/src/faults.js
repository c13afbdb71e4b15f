// Planned failures, for the end-to-end tests of how the program meets a failing service: the
// next `times` requests with that method and path (without its query) answer `status`.
export function faultTable() {
  const planned = [];
  return {
    plan({ method, path, status = 500, times = 1 }) {
      if (typeof method !== 'string' || typeof path !== 'string') throw new TypeError('a fault needs a method and a path');
      if (!Number.isInteger(status) || status < 400 || status > 599) throw new TypeError('a fault answers 400 to 599');
      planned.push({ method: method.toUpperCase(), path, status, times });
    },
    clear() {
      planned.length = 0;
    },
    take(method, url) {
      const path = url.split('?')[0];
      const index = planned.findIndex((f) => f.method === method && f.path === path);
      if (index < 0) return null;
      const fault = planned[index];
      if (--fault.times <= 0) planned.splice(index, 1);
      return fault.status;
    },
  };
}
