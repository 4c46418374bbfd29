// The toolkit's erased function and constraint objects.
//
// GenericFunction<-1,-1> (on GFTE<-1,-1>) is the dense vector function with run-time
// sizes; ConstraintInterface is what the optimiser evaluates batches of constraint elements
// through. Each holds one shared reference to a model: a heap object, allocated together
// with its reference counts, that holds a functor and implements the specs' Concepts.
// Copies of an object share its model; copies *into* a target deep-copy the functor.
#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "asset/function_concepts.h"

namespace ASSET {

using ConstraintSpecs =
    rubber_types::MergeSpecs<SolverConstraintSpec, SizableSpec,
                             DeepCopySpecOverloaded<SingleDeepCopySpec<ConstraintInterface>>>;

class ConstraintInterface {
 public:
  using Concept = ConstraintSpecs::Concept;
  template <class F>
  using ModelOf = ConstraintSpecs::Model<rubber_types::detail::Holder<F>>;

  ConstraintInterface() = default;

  // Moves (or copies) the functor into a new model.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ConstraintInterface>>>
  explicit ConstraintInterface(F&& functor)
      : model_(std::make_shared<ModelOf<std::decay_t<F>>>(std::forward<F>(functor))) {}

  bool has_model() const { return static_cast<bool>(model_); }
  const Concept& model() const { return *model_; }
  long use_count() const { return model_.use_count(); }

 private:
  std::shared_ptr<Concept> model_;
};

namespace detail {

template <int IR, int OR>
using FunctionSpecs = rubber_types::MergeSpecs<
    DeepCopySpecOverloaded<SingleDeepCopySpec<GFTE<IR, OR>>,
                           SingleDeepCopySpec<ConstraintInterface>>,
    DenseFunctionSpec<IR, OR>, SizableSpec, SolverConstraintSpec>;

template <int IR, int OR>
class GFTE {
 public:
  using Concept = typename FunctionSpecs<IR, OR>::Concept;
  template <class F>
  using ModelOf = typename FunctionSpecs<IR, OR>::template Model<rubber_types::detail::Holder<F>>;

  GFTE() = default;

  template <class F, class = std::enable_if_t<!std::is_base_of_v<GFTE, std::decay_t<F>>>>
  explicit GFTE(F&& functor)
      : model_(std::make_shared<ModelOf<std::decay_t<F>>>(std::forward<F>(functor))) {
    record_shape();
  }

  GFTE(const GFTE& other) : model_(other.model_) {
    if (!model_) throw std::invalid_argument("Attempting to copy null function");
    record_shape();
  }
  // Shares the other's model. The copy learns the shape before anything of this object
  // changes, so a failure (a null source, memory running out) leaves it as it was, its
  // earlier model included.
  GFTE& operator=(const GFTE& other) {
    GFTE copy(other);
    swap(copy);
    return *this;
  }
  virtual ~GFTE() = default;

  bool has_model() const { return static_cast<bool>(model_); }
  const Concept& model() const { return *model_; }
  Concept& model() { return *model_; }
  long use_count() const { return model_.use_count(); }

  int IRows() const { return inputRows_; }
  int ORows() const { return outputRows_; }
  const DomainMatrix& InputDomain() const { return inputDomain_; }
  bool IsLinear() const { return isLinear_; }

  // A new constraint object over a deep copy of the functor.
  ConstraintInterface to_constraint() const {
    if (!model_) throw std::invalid_argument("Attempting to copy null function");
    ConstraintInterface constraint;
    model_->copy_into_constraint(constraint);
    return constraint;
  }

 private:
  // What the toolkit learns of a function when it takes hold of a model, in this order.
  void record_shape() {
    const SizableSpec::Concept& sizes = *model_;
    const typename DenseFunctionSpec<IR, OR>::Concept& dense = *model_;
    outputRows_ = sizes.output_rows();
    inputRows_ = sizes.input_rows();
    inputDomain_.resize(2, 1);
    inputDomain_ << 0, inputRows_;
    inputDomain_ = dense.input_domain();
    isLinear_ = dense.is_linear();
  }

  void swap(GFTE& other) noexcept {
    model_.swap(other.model_);
    std::swap(inputRows_, other.inputRows_);
    std::swap(outputRows_, other.outputRows_);
    inputDomain_.swap(other.inputDomain_);
    std::swap(isLinear_, other.isLinear_);
  }

  std::shared_ptr<Concept> model_;
  int inputRows_ = 0;
  int outputRows_ = 0;
  DomainMatrix inputDomain_;
  bool isLinear_ = false;
};

}  // namespace detail

template <int IR, int OR>
class GenericFunction : public detail::GFTE<IR, OR> {
 public:
  using Base = detail::GFTE<IR, OR>;

  GenericFunction() = default;
  // Builds a model over the functor: moved in from an rvalue, copied from an lvalue.
  template <class F, class = std::enable_if_t<!std::is_base_of_v<Base, std::decay_t<F>>>>
  explicit GenericFunction(F&& functor) : Base(std::forward<F>(functor)) {}
  GenericFunction(const GenericFunction& other) = default;
  GenericFunction& operator=(const GenericFunction& other) = default;
};

template <class Base>
struct SingleDeepCopySpec<ConstraintInterface>::Model : Base, virtual Concept {
  using Base::Base;
  using Functor = typename Base::functor_type;

  void copy_into_constraint(ConstraintInterface& target) const override {
    target = ConstraintInterface(Functor(this->functor()));
  }
};

template <int IR, int OR>
template <class Base>
struct SingleDeepCopySpec<detail::GFTE<IR, OR>>::Model : Base, virtual Concept {
  using Base::Base;
  using Functor = typename Base::functor_type;

  void copy_into_function(detail::GFTE<IR, OR>& target) const override {
    target = detail::GFTE<IR, OR>(Functor(this->functor()));
  }
};

}  // namespace ASSET
