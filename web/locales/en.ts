export default {
  common: {
    loading: 'Loading...',
  },
}
