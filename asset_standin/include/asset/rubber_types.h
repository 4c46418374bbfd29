// Type erasure by stacked concepts ("rubber types").
//
// An interface X (SizableSpec, DenseFunctionSpec and the like) has
//   - X::Concept: an abstract class of virtual operations, and
//   - X::Model<Base>: a class template deriving from Base and, virtually, from X::Concept,
//     that implements X's operations for the functor held at the bottom of the stack.
// MergeSpecs<A, B, C>::Model<Holder<F>> stacks A::Model<B::Model<C::Model<Holder<F>>>> (the
// last listed interface innermost) and closes the stack with its own Concept, which joins
// all their concepts. A shared pointer to that joint Concept is the erased object: every
// operation of every interface is reachable from it, by virtual dispatch.
#pragma once

#include <utility>

namespace rubber_types {

namespace detail {

// The bottom of every model stack: owns the functor by value.
template <class Functor>
struct Holder {
  using functor_type = Functor;

  template <class... Args>
  explicit Holder(Args&&... args) : functor_(std::forward<Args>(args)...) {}
  virtual ~Holder() = default;

  Functor& functor() { return functor_; }
  const Functor& functor() const { return functor_; }

 private:
  Functor functor_;
};

// Stack<Holder, A, B, C> = A::Model<B::Model<C::Model<Holder>>>.
template <class Base, class... Specs>
struct Stack;
template <class Base>
struct Stack<Base> {
  using type = Base;
};
template <class Base, class First, class... Rest>
struct Stack<Base, First, Rest...> {
  using type = typename First::template Model<typename Stack<Base, Rest...>::type>;
};

}  // namespace detail

template <class... Specs>
struct MergeSpecs {
  struct Concept : virtual Specs::Concept... {
    ~Concept() override = default;
  };

  template <class Holder>
  struct Model : detail::Stack<Holder, Specs...>::type, virtual Concept {
    using Layers = typename detail::Stack<Holder, Specs...>::type;
    using Layers::Layers;
  };
};

}  // namespace rubber_types
